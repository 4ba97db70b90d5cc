# The Windows backend through a real USB stack: the guest of kernel_hid, with Wine's HID stack
# over hidraw, runs win_hid_guest.exe against the gadget. The gadget is a Linux program, taken
# from the Linux build (LM_LINUX_BUILD_DIR); the test is skipped (77) while it is not built.
set(LM_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "Linux build folder whose tests/kernel/meter_gadget serves the meter in the guest")

# Runs in the guest only, so it is not discovered on the host.
add_executable(win_hid_guest win_hid_guest.cpp)
target_include_directories(win_hid_guest PRIVATE ${PROJECT_SOURCE_DIR})
# lm_stand_in_allowed: the real backend carries the stand-in images, in this program only.
target_link_libraries(win_hid_guest PRIVATE lm_stand_in_allowed lm_hid_win32 lm_shell lm_sim GTest::gtest)

# lm-updater-cli.exe for the guest: the same program over the same backend, but with the
# stand-in images allowed into the gadget's meter, as lm_kernel_cli is on Linux, and the
# transfer deadline of the guest's own sessions (kGuestTransferDeadline in win_hid_guest.cpp):
# a stall of the emulation on a busy host is no silent meter.
lm_cli_program(lm_kernel_cli lm_stand_in_allowed)
target_compile_definitions(lm_kernel_cli PRIVATE LM_TRANSFER_DEADLINE_MS=3000)

add_test(NAME kernel_hid_wine
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_kernel_hid_wine.sh
          ${LM_LINUX_BUILD_DIR}/tests/kernel/meter_gadget $<TARGET_FILE:win_hid_guest> ${CMAKE_CURRENT_BINARY_DIR}/guest
          $<TARGET_FILE:lm_kernel_cli>)
# Alone: beside the other Wine tests the emulated guest is starved and its transfers stall.
set_tests_properties(kernel_hid_wine PROPERTIES
  SKIP_RETURN_CODE 77
  RUN_SERIAL TRUE
  TIMEOUT 720
  PROCESSORS 2)
