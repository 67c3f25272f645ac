if(TESTRUN_SANITIZE)
    add_compile_options(-fsanitize=${TESTRUN_SANITIZE} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TESTRUN_SANITIZE})
endif()
