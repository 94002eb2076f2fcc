# KissFFT, single precision.
if(NOT TARGET tarnell_kissfft)
    if(WIN32)
        # The Windows build links the static MinGW build that
        # scripts/build-windows.sh makes from the same sources.
        set(TARNELL_WINDOWS_DEPS "" CACHE PATH "Prefix of the static Windows dependency builds")
        if(NOT EXISTS "${TARNELL_WINDOWS_DEPS}/lib/libkissfft-float.a")
            message(FATAL_ERROR "Set TARNELL_WINDOWS_DEPS to the prefix made by scripts/build-windows.sh")
        endif()
        add_library(tarnell_kissfft INTERFACE)
        target_include_directories(tarnell_kissfft SYSTEM INTERFACE "${TARNELL_WINDOWS_DEPS}/include/kissfft")
        target_compile_definitions(tarnell_kissfft INTERFACE kiss_fft_scalar=float)
        target_link_libraries(tarnell_kissfft INTERFACE "${TARNELL_WINDOWS_DEPS}/lib/libkissfft-float.a")
    else()
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
        add_library(tarnell_kissfft INTERFACE)
        target_link_libraries(tarnell_kissfft INTERFACE PkgConfig::KISSFFT)
    endif()
endif()

# JUCE can be found once per CMake tree only.
if(NOT COMMAND juce_add_plugin)
    find_package(JUCE CONFIG REQUIRED)
    include(TarnellJucePatches)
endif()

# juce_core and juce_audio_basics compiled once, for programs that are not the
# plug-in (tests, benchmarks). The plug-in compiles its own copy of JUCE.
add_library(tarnell_juce_basics STATIC)
target_link_libraries(tarnell_juce_basics
    PRIVATE juce::juce_audio_basics
    PUBLIC juce::juce_recommended_config_flags)
target_compile_definitions(tarnell_juce_basics
    PUBLIC JUCE_STANDALONE_APPLICATION=0 JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0
    INTERFACE $<TARGET_PROPERTY:tarnell_juce_basics,COMPILE_DEFINITIONS>)
target_include_directories(tarnell_juce_basics SYSTEM
    INTERFACE $<TARGET_PROPERTY:tarnell_juce_basics,INCLUDE_DIRECTORIES>)
if(WIN32)
    # Only the plug-in is built for Windows; the engine takes just the
    # include paths and definitions of this target.
    set_target_properties(tarnell_juce_basics PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
