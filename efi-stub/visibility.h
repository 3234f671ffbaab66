/*
 * Put in front of every C++ file of the stub by its build: everything the stub declares binds
 * inside the image, so its code reaches its data relative to itself, never through the global
 * offset table (which -fvisibility=hidden alone does not give declarations of other files'
 * data).
 */
#pragma GCC visibility push(hidden)
