# tesmark_install_configured(TEMPLATE FOLDER PATH COMPONENT): installs the file made from
# TEMPLATE as PATH below the installed FOLDER (BINDIR, DATADIR, LIBDIR or INCLUDEDIR). Files
# that name where things are installed can be written only at install time, when the prefix is
# known (cmake --install --prefix DIR, DESTDIR): in the template @BINDIR@, @DATADIR@, @LIBDIR@
# and @INCLUDEDIR@ are those folders, absolute, and @PROJECT_VERSION@ is the version.
function(tesmark_install_configured template folder path component)
    get_filename_component(template "${template}" ABSOLUTE)
    string(MAKE_C_IDENTIFIER "${path}" name)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/install_${name}.cmake)
    file(CONFIGURE OUTPUT ${script} @ONLY CONTENT [[
set(PROJECT_VERSION "@PROJECT_VERSION@")
set(BINDIR "@CMAKE_INSTALL_BINDIR@")
set(DATADIR "@CMAKE_INSTALL_DATADIR@")
set(LIBDIR "@CMAKE_INSTALL_LIBDIR@")
set(INCLUDEDIR "@CMAKE_INSTALL_INCLUDEDIR@")
foreach(dir BINDIR DATADIR LIBDIR INCLUDEDIR)
    if(NOT IS_ABSOLUTE "${${dir}}")
        set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
    endif()
endforeach()
set(file "$ENV{DESTDIR}${@folder@}/@path@")
message(STATUS "Installing: ${file}")
configure_file("@template@" "${file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
]])
    install(SCRIPT ${script} COMPONENT ${component})
endfunction()
