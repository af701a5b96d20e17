// Allocation failure on demand, for the tests that fail each allocation of a call in turn.
// Linked only into the test programs that have such tests (it replaces operator new).
#ifndef GLTF2TO1_TESTS_FAILING_ALLOCATOR_H
#define GLTF2TO1_TESTS_FAILING_ALLOCATOR_H

// Counts down allocations while armed (not negative); the one that finds zero fails, sets
// g_failureHit and disarms the counter, so that only one allocation per run fails.
extern long g_allocationsLeft;
extern bool g_failureHit;

#endif
