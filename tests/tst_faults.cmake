# Runs of the real program on a private X display that wait through real time-outs and retry
# pauses: minutes in all, up to a few per case. Binds the update server's fixed port 8021.
set_tests_properties(${test_name} PROPERTIES
    LABELS long
    RESOURCE_LOCK port8021
    TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=600000")
