"""Script cases of the allocation tracker and the allocator statistics."""

HEADER = "GenerationID\tContainer\tCaller\tLine\tType\tSize\tRemaining References\tCallStack"

CASES = {
    "devtools_leak_sections": dict(
        game="devtools_leaks", status=0,
        log=["Total Python Allocated Size:", "Total Python Allocated Size:", "LEAK SECTIONS DONE 2"],
        cwd_files={"LeaksLog-*.log": [
            {"lines": [HEADER, "\t'make'\t13\t'Foo'\t", "############## LEAKS STATISTICS",
                       "   - Foo : 3 instances totaling"],
             "absent": ["'Temp'"]},
            {"lines": [HEADER, "############## LEAKS STATISTICS", "   - Foo : 2 instances totaling"],
             "absent": ["'Temp'"]},
        ]}),
    "devtools_arena_stats": dict(
        game="devtools_arenas", status=0,
        log=["Total Python Allocated Size:", "---- Evolution since first call: 0",
             "------ bytes lost to arena alignment : ",
             "Total Python Allocated Size:", "------ bytes lost to pool headers    : ", "ARENAS DONE 5000"],
        cwd_files={"evolution.txt": [{"lines": ["0", ""]}]}),
}
