# The ThreadSanitizer build (KALMOR_SANITIZE=thread): the concurrency tests alone, message-thread
# operations racing the audio thread, on the headless layers. Nothing else is defined: every other
# suite runs in the main and AddressSanitizer builds, and the editor, the editions and the tools
# would only add compiling here. Included by CMakeLists.txt after the layers.

include_guard (GLOBAL)

find_package (GTest REQUIRED)
include (GoogleTest)
enable_testing()

file (GLOB concurrency_sources CONFIGURE_DEPENDS ${KALMOR_SOURCE_ROOT}/tests/*/*Concurrency*.cpp)
add_executable (kalmor_tests_concurrency ${concurrency_sources}
                                         ${KALMOR_SOURCE_ROOT}/tests/processor/ProcessorTestSupport.cpp
                                         ${KALMOR_SOURCE_ROOT}/tests/velthar/VeltharTestSupport.cpp)
kalmor_own_flags (kalmor_tests_concurrency)
target_include_directories (kalmor_tests_concurrency PRIVATE ${KALMOR_SOURCE_ROOT}/tests)
target_link_libraries (kalmor_tests_concurrency PRIVATE kalmor_processor kalmor_headless kalmor_edition_kalmor
                                                        GTest::gtest_main)
gtest_discover_tests (kalmor_tests_concurrency DISCOVERY_MODE PRE_TEST PROPERTIES LABELS concurrency)
