# JUCE's VST 3 wrapper with the fixes in cmake/patches. The plug-in compiles
# the wrapper from the juce_audio_plugin_client module's sources, so a copy of
# that module in the build tree gets the patch at configure time and the VST 3
# wrapper target compiles the copy. The installed JUCE is left as it is.
# Include after find_package(JUCE).

find_program(TARNELL_PATCH_PROGRAM patch REQUIRED)

set(tarnell_juce_patch ${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-wrapper.patch)
get_target_property(tarnell_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(tarnell_juce_client ${tarnell_juce_modules}/juce_audio_plugin_client)
set(tarnell_patched_modules ${CMAKE_BINARY_DIR}/juce-patched)
set(tarnell_patched_client ${tarnell_patched_modules}/juce_audio_plugin_client)

# The copy is made again only when the patch or the wrapper it patches changes,
# so an unchanged tree is not rebuilt on every configure.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${tarnell_juce_patch} ${tarnell_juce_client}/VST3/juce_VST3_Wrapper.cpp)
file(SHA256 ${tarnell_juce_patch} tarnell_patch_hash)
file(SHA256 ${tarnell_juce_client}/VST3/juce_VST3_Wrapper.cpp tarnell_wrapper_hash)
set(tarnell_patch_stamp "${tarnell_juce_client} ${tarnell_wrapper_hash} ${tarnell_patch_hash}")
set(tarnell_patch_stamp_file ${tarnell_patched_modules}/patched.stamp)

if(EXISTS ${tarnell_patch_stamp_file})
    file(READ ${tarnell_patch_stamp_file} tarnell_previous_stamp)
else()
    set(tarnell_previous_stamp "")
endif()

if(NOT tarnell_previous_stamp STREQUAL tarnell_patch_stamp)
    file(REMOVE_RECURSE ${tarnell_patched_modules})
    file(COPY ${tarnell_juce_client} DESTINATION ${tarnell_patched_modules})
    execute_process(
        COMMAND ${TARNELL_PATCH_PROGRAM} -p1 --forward --batch --no-backup-if-mismatch
            -d ${tarnell_patched_client} -i ${tarnell_juce_patch}
        RESULT_VARIABLE tarnell_patch_result
        OUTPUT_VARIABLE tarnell_patch_output
        ERROR_VARIABLE tarnell_patch_output)
    if(NOT tarnell_patch_result EQUAL 0)
        message(FATAL_ERROR "Applying ${tarnell_juce_patch} to ${tarnell_patched_client} failed:\n${tarnell_patch_output}")
    endif()
    file(WRITE ${tarnell_patch_stamp_file} "${tarnell_patch_stamp}")
endif()

# The wrapper's sources include their neighbours by relative path, so they all
# come from the copy; the module headers they include by name stay the
# installed ones.
get_target_property(tarnell_wrapper_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(tarnell_patched_sources "")
foreach(source IN LISTS tarnell_wrapper_sources)
    string(REPLACE "${tarnell_juce_client}/" "${tarnell_patched_client}/" source "${source}")
    list(APPEND tarnell_patched_sources "${source}")
endforeach()
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${tarnell_patched_sources}")
