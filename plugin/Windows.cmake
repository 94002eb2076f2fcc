# Windows specifics of the plug-in DLL (MinGW cross build, see
# scripts/build-windows.sh): version and manifest resources, exports pinned by
# a module-definition file, image codecs from the static dependency builds,
# and a fully static, stripped link so the DLL needs Windows system DLLs only.
set(tarnell_windows_dir ${CMAKE_CURRENT_LIST_DIR}/windows)
set(tarnell_deps ${TARNELL_WINDOWS_DEPS})

target_sources(Tarnell_VST3 PRIVATE
    ${tarnell_windows_dir}/TARNELL.rc
    ${tarnell_windows_dir}/TARNELL.def)
set_source_files_properties(${tarnell_windows_dir}/TARNELL.rc PROPERTIES
    INCLUDE_DIRECTORIES ${tarnell_windows_dir}
    OBJECT_DEPENDS ${tarnell_windows_dir}/TARNELL.manifest)
target_link_options(Tarnell_VST3 PRIVATE -static -static-libgcc -static-libstdc++ -s)

# Debian's JUCE leaves out its own zlib, libpng and libjpeg code.
target_include_directories(Tarnell SYSTEM PRIVATE ${tarnell_deps}/include)
target_link_libraries(Tarnell PRIVATE
    ${tarnell_deps}/lib/libpng16.a
    ${tarnell_deps}/lib/libjpeg.a
    ${tarnell_deps}/lib/libz.a)

# Besides the bundle, the DLL on its own at the top of the build tree.
add_custom_command(TARGET Tarnell_VST3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Tarnell_VST3> ${CMAKE_BINARY_DIR}/$<TARGET_FILE_NAME:Tarnell_VST3>
    VERBATIM)
