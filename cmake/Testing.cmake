# tesmark_add_test(<name> SOURCES <files...> [LIBS <targets...>] [BUS] [OWN_MAIN]
#                  [LABELS <labels...>] [PARTS <n>] [ALONE <Suite.Case>...])
# One GoogleTest executable per area. BUS runs it on a private D-Bus session bus. PARTS splits
# its cases into n CTest tests (GoogleTest's shards) that CTest may run side by side; ALONE
# gives each named case a CTest test of its own (one that may be skipped on some machines, so
# that its skip is seen as such). A program whose cases were skipped, none failing, exits 77,
# which CTest reports as skipped.
function(tesmark_add_test name)
    cmake_parse_arguments(T "BUS;OWN_MAIN" "PARTS" "SOURCES;LIBS;LABELS;ALONE" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest tesmark_gtest_exit ${T_LIBS})
    # OWN_MAIN: the program brings a main of its own (a Qt application around the tests) that
    # ends with testsupport::runAllTests(); the rest take ours.
    if(NOT T_OWN_MAIN)
        target_link_libraries(${name} PRIVATE tesmark_gtest_main)
    endif()
    target_compile_definitions(${name} PRIVATE TESMARK_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    # GCC 12 with the sanitizers and optimisation reports -Wmaybe-uninitialized inside
    # libstdc++'s <regex> (the std::function of an NFA state being moved), which tests use to
    # match output; nothing in our code can avoid it. Tests only; the product keeps the warning.
    if(TESMARK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
    endif()
    set(_command $<TARGET_FILE:${name}>)
    if(T_BUS)
        set(_command dbus-run-session -- $<TARGET_FILE:${name}>)
    endif()
    set(_tests)
    foreach(_case IN LISTS T_ALONE)
        add_test(NAME ${name}.${_case} COMMAND ${_command} --gtest_filter=${_case})
        list(APPEND _tests ${name}.${_case})
    endforeach()
    set(_rest)
    if(T_ALONE)
        list(JOIN T_ALONE ":" _alone)
        set(_rest --gtest_filter=-${_alone})
    endif()
    if(NOT T_PARTS OR T_PARTS LESS 2)
        add_test(NAME ${name} COMMAND ${_command} ${_rest})
        list(APPEND _tests ${name})
    else()
        math(EXPR _last "${T_PARTS} - 1")
        foreach(_index RANGE ${_last})
            math(EXPR _number "${_index} + 1")
            set(_part ${name}_${_number}of${T_PARTS})
            add_test(NAME ${_part} COMMAND ${_command} ${_rest})
            set_tests_properties(${_part} PROPERTIES ENVIRONMENT
                "GTEST_TOTAL_SHARDS=${T_PARTS};GTEST_SHARD_INDEX=${_index}")
            list(APPEND _tests ${_part})
        endforeach()
    endif()
    set_tests_properties(${_tests} PROPERTIES TIMEOUT 600 LABELS "${T_LABELS}"
                                              SKIP_RETURN_CODE 77)
endfunction()
