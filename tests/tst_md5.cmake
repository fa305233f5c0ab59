# The digest past 4 GiB hashes 4.5 GiB in memory: a few seconds optimised, far longer in a
# Debug or sanitizer build on a busy machine.
set_tests_properties(${test_name} PROPERTIES TIMEOUT 900 LABELS "unit;long")
