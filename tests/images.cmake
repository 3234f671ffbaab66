# Test images, built with the boot image when the tests are on.
