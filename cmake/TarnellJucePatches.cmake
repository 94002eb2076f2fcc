# JUCE's VST 3 wrapper with the fixes in cmake/patches. The plug-in compiles
# the wrapper from the juce_audio_plugin_client module's sources, so a copy of
# that module (and of the one juce_audio_processors header the wrapper takes
# from the copy) in the build tree gets the patches at configure time, and the
# VST 3 wrapper target compiles the copy. The installed JUCE is left as it is.
# Include after find_package(JUCE).

find_program(TARNELL_PATCH_PROGRAM patch REQUIRED)

get_target_property(tarnell_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(tarnell_juce_client ${tarnell_juce_modules}/juce_audio_plugin_client)
set(tarnell_juce_common ${tarnell_juce_modules}/juce_audio_processors/format_types/juce_VST3Common.h)
set(tarnell_patched_modules ${CMAKE_BINARY_DIR}/juce-patched)
set(tarnell_patched_client ${tarnell_patched_modules}/juce_audio_plugin_client)

# The patches in the order they apply, each with the copied folder it applies
# to. The wrapper includes the copy of juce_VST3Common.h by relative path; the
# rest of juce_audio_processors stays the installed one.
set(tarnell_juce_patches
    juce-vst3-wrapper.patch juce_audio_plugin_client
    juce-vst3-host-calls.patch juce_audio_plugin_client
    juce-vst3-common.patch juce_audio_processors)

# The copies are made again only when a patch or a file they patch changes,
# so an unchanged tree is not rebuilt on every configure.
set(tarnell_patch_inputs ${tarnell_juce_client}/VST3/juce_VST3_Wrapper.cpp ${tarnell_juce_common})
set(tarnell_remaining_patches ${tarnell_juce_patches})
while(tarnell_remaining_patches)
    list(POP_FRONT tarnell_remaining_patches tarnell_patch tarnell_patch_folder)
    list(APPEND tarnell_patch_inputs ${CMAKE_CURRENT_LIST_DIR}/patches/${tarnell_patch})
endwhile()

set(tarnell_patch_stamp "${tarnell_juce_modules}")
foreach(tarnell_patch_input IN LISTS tarnell_patch_inputs)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tarnell_patch_input})
    file(SHA256 ${tarnell_patch_input} tarnell_patch_input_hash)
    string(APPEND tarnell_patch_stamp " ${tarnell_patch_input_hash}")
endforeach()
set(tarnell_patch_stamp_file ${tarnell_patched_modules}/patched.stamp)

if(EXISTS ${tarnell_patch_stamp_file})
    file(READ ${tarnell_patch_stamp_file} tarnell_previous_stamp)
else()
    set(tarnell_previous_stamp "")
endif()

if(NOT tarnell_previous_stamp STREQUAL tarnell_patch_stamp)
    file(REMOVE_RECURSE ${tarnell_patched_modules})
    file(COPY ${tarnell_juce_client} DESTINATION ${tarnell_patched_modules})
    file(COPY ${tarnell_juce_common} DESTINATION ${tarnell_patched_modules}/juce_audio_processors/format_types)

    set(tarnell_remaining_patches ${tarnell_juce_patches})
    while(tarnell_remaining_patches)
        list(POP_FRONT tarnell_remaining_patches tarnell_patch tarnell_patch_folder)
        execute_process(
            COMMAND ${TARNELL_PATCH_PROGRAM} -p1 --forward --batch --no-backup-if-mismatch
                -d ${tarnell_patched_modules}/${tarnell_patch_folder} -i ${CMAKE_CURRENT_LIST_DIR}/patches/${tarnell_patch}
            RESULT_VARIABLE tarnell_patch_result
            OUTPUT_VARIABLE tarnell_patch_output
            ERROR_VARIABLE tarnell_patch_output)
        if(NOT tarnell_patch_result EQUAL 0)
            message(FATAL_ERROR "Applying ${tarnell_patch} to ${tarnell_patched_modules}/${tarnell_patch_folder} failed:\n${tarnell_patch_output}")
        endif()
    endwhile()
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
