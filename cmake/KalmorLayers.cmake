# Our own sources as layers: static libraries compiled once per build, linked by both editions,
# the test suites, the benchmarks and the fuzz targets. Dependencies run only downward.
#
#   kalmor_engines    Source/engines                        on kalmor_juce_core
#   kalmor_archive    Source/archive                        on kalmor_juce_data
#   kalmor_processor  Source/processor, keeper, velthar     on both of the above and kalmor_juce_processors
#   kalmor_editor     Source/editor, native (CMakeLists.txt) on kalmor_processor
#
# The processor's edition ("Kalmor" or "Kalmor Velthar") is not compiled into it: it comes from
# Source/edition/KalmorEdition.cpp, which each edition compiles with its own product name and
# which kalmor_edition_kalmor and kalmor_edition_velthar compile for test and tool executables.
#
# Needs KALMOR_SOURCE_ROOT, KalmorFlags.cmake and the JUCE libraries of KalmorJuce.cmake.

include_guard (GLOBAL)

# The folders under Source/ that exist now; a new one makes CMake look again.
file (GLOB kalmor_source_entries LIST_DIRECTORIES true CONFIGURE_DEPENDS
      RELATIVE ${KALMOR_SOURCE_ROOT}/Source ${KALMOR_SOURCE_ROOT}/Source/*)
set (KALMOR_SOURCE_FOLDERS)
foreach (entry IN LISTS kalmor_source_entries)
    if (IS_DIRECTORY ${KALMOR_SOURCE_ROOT}/Source/${entry})
        list (APPEND KALMOR_SOURCE_FOLDERS ${entry})
    endif()
endforeach()
set (KALMOR_CLAIMED_SOURCE_FOLDERS edition)

# kalmor_add_layer (<name> FOLDERS <folder under Source>... LINKS <library>...)
# Folders that do not exist (yet) are skipped.
function (kalmor_add_layer name)
    cmake_parse_arguments (ARG "" "" "FOLDERS;LINKS" ${ARGN})
    set (sources)
    foreach (folder IN LISTS ARG_FOLDERS)
        if (folder IN_LIST KALMOR_SOURCE_FOLDERS)
            file (GLOB folder_sources CONFIGURE_DEPENDS ${KALMOR_SOURCE_ROOT}/Source/${folder}/*.cpp)
            list (APPEND sources ${folder_sources})
        endif()
    endforeach()
    add_library (${name} STATIC ${sources})
    kalmor_own_flags (${name})
    if (KALMOR_SANITIZE)
        # What the instrumented tests and fuzz targets spend their time in: -O1, as the sanitizers
        # advise, runs it several times faster, for little compiling (JUCE stays at -O0, where
        # clang compiles its large files four times faster).
        target_compile_options (${name} PRIVATE -O1)
    endif()
    target_include_directories (${name} PUBLIC ${KALMOR_SOURCE_ROOT}/Source)
    target_link_libraries (${name} PUBLIC ${ARG_LINKS})
    set (KALMOR_CLAIMED_SOURCE_FOLDERS ${KALMOR_CLAIMED_SOURCE_FOLDERS} ${ARG_FOLDERS} PARENT_SCOPE)
endfunction()

# A stand-in for one edition's product name, for executables that are not that edition.
function (kalmor_add_edition_stand_in name product)
    add_library (${name} OBJECT ${KALMOR_SOURCE_ROOT}/Source/edition/KalmorEdition.cpp)
    kalmor_own_flags (${name})
    target_compile_definitions (${name} PRIVATE JucePlugin_Name="${product}")
endfunction()

kalmor_add_layer (kalmor_engines FOLDERS engines LINKS kalmor_juce_core)
target_compile_definitions (kalmor_engines PUBLIC KALMOR_VECTOR_CLONES=$<BOOL:${KALMOR_WIDE_VECTORS}>)
kalmor_add_layer (kalmor_archive FOLDERS archive LINKS kalmor_juce_data)
kalmor_add_layer (kalmor_processor FOLDERS processor keeper velthar
                  LINKS kalmor_engines kalmor_archive kalmor_juce_processors)

kalmor_precompile (kalmor_engines <juce_audio_basics/juce_audio_basics.h>)
kalmor_precompile (kalmor_archive <juce_data_structures/juce_data_structures.h>)
kalmor_precompile (kalmor_processor <juce_audio_processors/juce_audio_processors.h> <juce_audio_formats/juce_audio_formats.h>)

kalmor_add_edition_stand_in (kalmor_edition_kalmor "Kalmor")
kalmor_add_edition_stand_in (kalmor_edition_velthar "Kalmor Velthar")

# For executables without the editor layer: the processor's createEditor, opening nothing.
add_library (kalmor_headless OBJECT EXCLUDE_FROM_ALL ${KALMOR_SOURCE_ROOT}/Source/headless/NoEditor.cpp)
kalmor_own_flags (kalmor_headless)
target_link_libraries (kalmor_headless PRIVATE kalmor_processor)
list (APPEND KALMOR_CLAIMED_SOURCE_FOLDERS headless)
