# JUCE, compiled once per build and shared by everything that links it.
#
# JUCE's CMake modules are interface libraries whose sources compile into every target that links
# them, dependencies included: linked by two editions, four test suites and a benchmark, JUCE's
# core was compiled six times per build. Here each module compiles once, into one of a few static
# libraries stacked like our own layers, so a layer links only the part of JUCE it may use:
#
#   kalmor_juce_core        juce_core, juce_audio_basics                  (the engines)
#   kalmor_juce_data        + juce_events, juce_data_structures            (the archive)
#   kalmor_juce_gui         + juce_graphics, juce_gui_basics, juce_gui_extra
#   kalmor_juce_processors  + juce_audio_processors, juce_audio_formats    (processor, Keeper, file player)
#   kalmor_juce_app         + juce_audio_devices, juce_audio_utils         (editor, editions)
#
# A module's JUCE_MODULE_AVAILABLE_ flag is only ever read by modules above it, so the lower
# libraries are the same whatever is stacked on them.

include_guard (GLOBAL)

# Debug information for JUCE's own sources is a fifth of their compile time, and worth it only to
# step into JUCE: scripts/test turns it off (reports still name JUCE's functions, without lines).
# JUCE's recommended flags add their own -g, so CMAKE_CXX_FLAGS_DEBUG alone cannot.
option (KALMOR_JUCE_DEBUG_INFO "Compile JUCE's own sources with debug information in Debug builds" ON)
add_library (kalmor_juce_debug_info INTERFACE)
if (NOT KALMOR_JUCE_DEBUG_INFO)
    target_compile_options (kalmor_juce_debug_info INTERFACE -g0)
endif()

# kalmor_add_juce_library (<name> MODULES <module>... [BELOW <library>] [DEFINITIONS <def>...])
# Compiles the modules' own sources (not their dependencies') into a static library. Every JUCE
# module a module depends on must be in this library or in the one BELOW it.
function (kalmor_add_juce_library name)
    cmake_parse_arguments (ARG "" "BELOW" "MODULES;DEFINITIONS" ${ARGN})
    add_library (${name} STATIC)

    set (available ${ARG_MODULES})
    if (ARG_BELOW)
        get_target_property (below_modules ${ARG_BELOW} KALMOR_JUCE_MODULES)
        list (APPEND available ${below_modules})
        target_link_libraries (${name} PUBLIC ${ARG_BELOW})
    else()
        # The configuration every file that includes JUCE must share, and JUCE's headers as
        # system headers: their warnings are not ours to fix.
        target_compile_definitions (${name} PUBLIC ${KALMOR_JUCE_DEFINITIONS})
        target_include_directories (${name} SYSTEM PUBLIC ${KALMOR_JUCE_MODULES_DIR})
    endif()
    # JUCE's optimisation flags for JUCE's own files only: ours follow the build type, and the
    # sanitizer builds raise our layers' (cmake/KalmorLayers.cmake). Linked last, so its -g0
    # follows JUCE's -g.
    target_link_libraries (${name} PRIVATE juce::juce_recommended_config_flags kalmor_juce_debug_info)
    if (KALMOR_SANITIZE MATCHES "undefined")
        # Undefined behaviour inside JUCE's own sources is not ours to fix (its FLAC reader shifts
        # negative samples left, as C++20 defines and C++17 does not), and the checks double
        # clang's time on them. JUCE's inline code in our files stays checked, as do our layers.
        target_compile_options (${name} PRIVATE -fno-sanitize=undefined)
    endif()
    set_target_properties (${name} PROPERTIES KALMOR_JUCE_MODULES "${available}")

    foreach (module IN LISTS ARG_MODULES)
        get_target_property (sources juce::${module} INTERFACE_SOURCES)
        get_target_property (definitions juce::${module} INTERFACE_COMPILE_DEFINITIONS)
        get_target_property (features juce::${module} INTERFACE_COMPILE_FEATURES)
        get_target_property (links juce::${module} INTERFACE_LINK_LIBRARIES)
        target_sources (${name} PRIVATE ${sources})
        target_compile_definitions (${name} PUBLIC ${definitions})
        target_compile_features (${name} PUBLIC ${features})

        # Other modules come from this library or a lower one; what is left is system libraries
        # and header-only SDK targets, which pass on to whoever links this.
        foreach (link IN LISTS links)
            string (REGEX REPLACE "^juce::" "" bare "${link}")
            if (TARGET ${link})
                get_target_property (link_module_path ${link} INTERFACE_JUCE_MODULE_PATH)
            else()
                set (link_module_path NOTFOUND)
            endif()
            if (link_module_path)
                if (NOT bare IN_LIST available)
                    message (FATAL_ERROR "${name}: JUCE module ${module} needs ${bare}, which is neither in it nor below it")
                endif()
            else()
                target_link_libraries (${name} PUBLIC ${link})
            endif()
        endforeach()
    endforeach()

    if (ARG_DEFINITIONS)
        target_compile_definitions (${name} PUBLIC ${ARG_DEFINITIONS})
    endif()
endfunction()

# The standard stack. Pass the name of the highest library you need; everything below comes along.
function (kalmor_add_juce_libraries)
    cmake_parse_arguments (ARG "" "UP_TO" "" ${ARGN})
    kalmor_add_juce_library (kalmor_juce_core MODULES juce_core juce_audio_basics)
    if (ARG_UP_TO STREQUAL "core")
        return()
    endif()
    kalmor_add_juce_library (kalmor_juce_data MODULES juce_events juce_data_structures BELOW kalmor_juce_core)
    if (ARG_UP_TO STREQUAL "data")
        return()
    endif()
    kalmor_add_juce_library (kalmor_juce_gui MODULES juce_graphics juce_gui_basics juce_gui_extra
                             BELOW kalmor_juce_data)
    # Debian's JUCE comes without its bundled PNG and JPEG sources: the system's stand in.
    pkg_check_modules (KALMOR_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg)
    target_link_libraries (kalmor_juce_gui PUBLIC PkgConfig::KALMOR_IMAGE_LIBS)
    if (ARG_UP_TO STREQUAL "gui")
        return()
    endif()
    kalmor_add_juce_library (kalmor_juce_processors MODULES juce_audio_processors juce_audio_formats
                             BELOW kalmor_juce_gui)
    # Debian's JUCE comes without its bundled FLAC and Ogg Vorbis sources: the system's stand in.
    pkg_check_modules (KALMOR_CODEC_LIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
    target_link_libraries (kalmor_juce_processors PUBLIC PkgConfig::KALMOR_CODEC_LIBS)
    if (ARG_UP_TO STREQUAL "processors")
        return()
    endif()
    kalmor_add_juce_library (kalmor_juce_app MODULES juce_audio_devices juce_audio_utils
                             BELOW kalmor_juce_processors)
endfunction()
