/*
 * Linkage of the routines of lib/. In the image they are C routines under their standard names
 * (memcpy, __aeabi_uidiv, ...), which is what the compiler, libfdt and the XZ decoder call.
 *
 * A host test builds the same sources into a program that also has the host's C library, whose
 * routines carry the same names. With KOVRA_LIB_HOST_TEST defined, every routine of lib/ is a
 * C++ function in namespace kovra_lib_test instead (kovra_lib_test::memcpy), so the two sets live
 * side by side and the test compares one with the other.
 */
#ifndef KOVRA_LIB_H
#define KOVRA_LIB_H

#if defined(KOVRA_LIB_HOST_TEST)
#define KOVRA_LIB_BEGIN namespace kovra_lib_test {
#define KOVRA_LIB_END }
#elif defined(__cplusplus)
#define KOVRA_LIB_BEGIN extern "C" {
#define KOVRA_LIB_END }
#else
#define KOVRA_LIB_BEGIN
#define KOVRA_LIB_END
#endif

#endif
