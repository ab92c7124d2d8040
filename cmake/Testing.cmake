# tesmark_add_test(<name> SOURCES <files...> [LIBS <targets...>] [BUS] [LABELS <labels...>])
# One GoogleTest executable per area. BUS runs it on a private D-Bus session bus.
function(tesmark_add_test name)
    cmake_parse_arguments(T "BUS" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
    target_compile_definitions(${name} PRIVATE TESMARK_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    # GCC 12 with the sanitizers and optimisation reports -Wmaybe-uninitialized inside
    # libstdc++'s <regex> (the std::function of an NFA state being moved), which tests use to
    # match output; nothing in our code can avoid it. Tests only; the product keeps the warning.
    if(TESMARK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
    endif()
    if(T_BUS)
        add_test(NAME ${name} COMMAND dbus-run-session -- $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "${T_LABELS}")
endfunction()
