# nginx on the update server's fixed port 8021; the real program, unsigned and signed. About ten
# seconds, most of it the one retry pause of the refused signed list.
set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK port8021)
if(TARGET KavrenPokerSigned)
    get_property(signed_secret_key GLOBAL PROPERTY KAVREN_SIGNED_SECRET_KEY)
    target_compile_definitions(${test_name} PRIVATE
        KAVREN_SIGNED_PROGRAM="$<TARGET_FILE:KavrenPokerSigned>"
        KAVREN_SIGNED_SECRET_KEY="${signed_secret_key}")
    add_dependencies(${test_name} KavrenPokerSigned)
endif()
