# The sample files, made at build time by scripts/make-sample-files.sh (never committed) in
# <build>/samples: the system code tests download them, the demo's window lists them, and the
# README and the benchmarks use them. Without srec_cat there are none, and the tests that need
# them skip.
set(TESMARK_SAMPLES_DIR ${CMAKE_BINARY_DIR}/samples)
find_program(SREC_CAT srec_cat)
if(SREC_CAT)
    set(sample_files 7710QF21.HEX 7730QF21.HEX 7717QF21.HEX Bootstrp.hex Bench256K.HEX)
    list(TRANSFORM sample_files PREPEND ${TESMARK_SAMPLES_DIR}/)
    add_custom_command(OUTPUT ${sample_files}
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-sample-files.sh ${TESMARK_SAMPLES_DIR}
        DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-sample-files.sh
        COMMENT "Making the sample system code files in ${TESMARK_SAMPLES_DIR}"
        VERBATIM)
    add_custom_target(sample_files ALL DEPENDS ${sample_files})
endif()
