# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS). CPack (3.25, Debian 12's)
# gives a package with a library under /usr/lib a postinst and a postrm that call ldconfig and
# has no switch to leave them out; the library package activates dpkg's ldconfig trigger
# instead (its triggers file), so they are taken out of the packages named in
# CPACK_TESMARK_LDCONFIG_BY_TRIGGER. A script that does anything besides calling ldconfig stops
# the build rather than being lost.
cmake_policy(VERSION 3.25)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(file_name "${deb}" NAME)
    string(REGEX REPLACE "_.*" "" package "${file_name}")
    if(NOT package IN_LIST CPACK_TESMARK_LDCONFIG_BY_TRIGGER)
        continue()
    endif()
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    foreach(script IN ITEMS postinst postrm)
        set(path "${tree}/DEBIAN/${script}")
        if(NOT EXISTS "${path}")
            continue()
        endif()
        # What CPack writes: a shell script that calls ldconfig on configure or remove.
        file(STRINGS "${path}" lines)
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|[ \t]*ldconfig|fi|)$")
                message(FATAL_ERROR "${package}: its ${script} does more than call ldconfig: ${line}")
            endif()
        endforeach()
        file(REMOVE "${path}")
    endforeach()
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
