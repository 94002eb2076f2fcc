# Warnings for the project's own targets. JUCE's headers come in as system
# headers, so its own warnings never fail our build.
add_library(tarnell_warnings INTERFACE)
target_compile_options(tarnell_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    $<$<BOOL:${TARNELL_WERROR}>:-Werror>)

if(TARNELL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The engine's output is reproducible bit for bit, which rests on the order of
# its single-precision arithmetic; fast-math reorders that arithmetic.
foreach(flag -ffast-math -Ofast)
    string(FIND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE}" "${flag}" found)
    if(NOT found EQUAL -1)
        message(FATAL_ERROR "${flag} breaks the engine's arithmetic")
    endif()
endforeach()
