# Compile settings shared by every build of Kalmor (the main build, the sanitizer builds and the
# fuzz targets they carry). Include it after find_package (JUCE).
#
#   KALMOR_SANITIZE           sanitizers for everything built, JUCE included (address,undefined or thread)
#   KALMOR_JUCE_DEFINITIONS   JUCE's configuration, the same for JUCE and for every file that includes it
#   kalmor_own_flags (<target>)  our warnings, as errors, on a target that holds only our own sources
#   kalmor_own_sources (<file>...) the same for our files inside a target that also compiles JUCE's

include_guard (GLOBAL)

set (CMAKE_CXX_STANDARD 17)
set (CMAKE_CXX_STANDARD_REQUIRED ON)
set (CMAKE_CXX_EXTENSIONS OFF)

# The plug-in is a shared object loaded into someone else's process: everything it links is
# position independent, and only the plug-in's entry points are exported.
set (CMAKE_POSITION_INDEPENDENT_CODE ON)
set (CMAKE_C_VISIBILITY_PRESET hidden)
set (CMAKE_CXX_VISIBILITY_PRESET hidden)
set (CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Where JUCE's modules live, from the JUCE package itself.
get_target_property (KALMOR_JUCE_MODULES_DIR juce::juce_core INTERFACE_JUCE_MODULE_PATH)

set (KALMOR_SANITIZE "" CACHE STRING "Sanitizers for everything built, e.g. address,undefined or thread")

if (KALMOR_SANITIZE)
    # JUCE too: ThreadSanitizer needs every access instrumented, and AddressSanitizer's reports
    # are only as good as the code it sees (a dangling listener is dereferenced inside JUCE).
    # UBSan's checks on JUCE's own sources are turned off again in KalmorJuce.cmake.
    add_compile_options (-fsanitize=${KALMOR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options (-fsanitize=${KALMOR_SANITIZE})
endif()

# GCC fuses a*b+c into one fused multiply-add whenever the target has the instruction; the sound
# must not depend on that choice (an AVX2 build moved Scatter's pinned output by about 1e-3).
# For everything, JUCE's vector operations included. No -ffast-math: the NaN guards must survive.
add_compile_options (-ffp-contract=off)

set (KALMOR_JUCE_DEFINITIONS
     JUCE_WEB_BROWSER=0 # the page is shown by our own web host process, never inside the plug-in
     JUCE_USE_CURL=0
     JUCE_DISPLAY_SPLASH_SCREEN=0
     JUCE_REPORT_APP_USAGE=0
     JUCER_ENABLE_GPL_MODE=1
     JUCE_VST3_CAN_REPLACE_VST2=0
     JUCE_STRICT_REFCOUNTEDPOINTER=1
     # JUCE's own MP3 decoder stands in for the Windows Media reader of the file player.
     JUCE_USE_MP3AUDIOFORMAT=1)

# JUCE's recommended warnings, as errors, on our own files only: JUCE's sources are not ours to
# fix, and its headers come in as system headers for the same reason. -Wdouble-promotion and
# -Wfloat-conversion keep sample arithmetic in single precision (a bare 1.08 * x is a double).
set (KALMOR_COMMON_WARNINGS
     -Wall -Wextra -Wpedantic -Wstrict-aliasing -Wuninitialized -Wunused-parameter -Wsign-compare
     -Wsign-conversion -Wunreachable-code -Wcast-align -Wswitch-enum -Wshadow -Woverloaded-virtual
     -Wreorder -Wzero-as-null-pointer-constant -Wdouble-promotion -Wfloat-conversion -Werror)

if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set (KALMOR_WARNING_FLAGS ${KALMOR_COMMON_WARNINGS}
         -Wredundant-decls
         # GCC 12 reports std::optional and std::variant members read after an engaged check as
         # maybe uninitialized once it inlines them (GCC bug 80635): noise that -Werror would
         # turn into a broken Release build.
         -Wno-maybe-uninitialized)
elseif (CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set (KALMOR_WARNING_FLAGS ${KALMOR_COMMON_WARNINGS})
else()
    message (FATAL_ERROR "Kalmor builds with GCC or Clang")
endif()

function (kalmor_own_sources)
    set_property (SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${KALMOR_WARNING_FLAGS})
endfunction()

function (kalmor_own_flags target)
    target_compile_options (${target} PRIVATE ${KALMOR_WARNING_FLAGS})
    target_include_directories (${target} PRIVATE ${KALMOR_SOURCE_ROOT}/Source)
endfunction()

# Precompiled headers. JUCE's module headers are most of what each of our files parses (a file of
# the processor layer spends most of its compile time in juce_audio_processors.h), so each layer,
# and each family of test suites, parses them once.
option (KALMOR_PRECOMPILED_HEADERS "Parse JUCE's headers once per layer and per family of test suites" ON)

# kalmor_precompile (<target> <header>...)    the target's own precompiled headers
# kalmor_precompile (<target> FROM <other>)   reuses another target's: both must compile with the
#                                             same code-generation flags (a static library's -fPIC
#                                             is not an executable's -fPIE), or -Winvalid-pch,
#                                             an error here, says the header was not used
function (kalmor_precompile target)
    if (NOT KALMOR_PRECOMPILED_HEADERS)
        return()
    endif()
    if (ARGV1 STREQUAL "FROM")
        target_precompile_headers (${target} REUSE_FROM ${ARGV2})
    else()
        target_precompile_headers (${target} PRIVATE ${ARGN})
    endif()
endfunction()
