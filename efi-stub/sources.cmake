# The C++ files of the EFI stub, shared by the image build (efi-stub/CMakeLists.txt) and the
# host build of its unit tests (tests/unit/efi).
set(KOVRA_EFI_SOURCES
  boot-sequence.cpp
  cmdline.cpp
  console.cpp
  cpu-state.cpp
  device-tree.cpp
  display-info.cpp
  entry.cpp
  exit.cpp
  files.cpp
  format.cpp
  graphics-option.cpp
  graphics.cpp
  image-protection.cpp
  initrd.cpp
  memory-map.cpp
  options.cpp
  pci.cpp
  placement.cpp
  random-seed.cpp
  secure-boot.cpp
  stub-data.cpp
  text.cpp
  tpm.cpp
  tpm-event-log.cpp)
# Only in the image: what reads the processor and the image itself (the host tests link the
# fake firmware's values in its place).
set(KOVRA_EFI_TARGET_SOURCES
  arm-registers.cpp
  kernel-sizes.cpp)
