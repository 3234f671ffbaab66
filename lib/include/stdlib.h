/* Nothing of the C library's stdlib exists in the image; the header only gives size_t. */
#ifndef KOVRA_STDLIB_H
#define KOVRA_STDLIB_H
#include <stddef.h>
#endif
