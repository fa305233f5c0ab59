# Binds the update server's fixed port 8021.
set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK port8021)
