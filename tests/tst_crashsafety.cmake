# Runs the real program some forty times over an installation of about 130 MiB: minutes in all.
# Binds the update server's fixed port 8021.
set_tests_properties(${test_name} PROPERTIES LABELS long RESOURCE_LOCK port8021 TIMEOUT 2400)
