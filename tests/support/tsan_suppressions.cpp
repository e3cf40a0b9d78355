// ThreadSanitizer suppressions for the system's gRPC, Abseil and protobuf
// libraries, read by the runtime at start in every test program, benchmark
// and the demo agent. Those libraries are not built with ThreadSanitizer, so
// it cannot see their own locking (Abseil mutexes wait on futexes directly)
// and reports their internal accesses as races. Only reports with a frame in
// those libraries are suppressed; races in our code between our own frames
// still show. gRPC's own threads (its timer thread) may still be finishing
// when a test program ends; those thread-leak reports are suppressed as well.
// Without ThreadSanitizer nothing calls this.
extern "C" const char* __tsan_default_suppressions() {
  return "race:include/grpcpp/\n"
         "race:libgrpc.so\n"
         "race:libgrpc++.so\n"
         "race:libgpr.so\n"
         "race:libabsl_\n"
         "race:libprotobuf.so\n"
         "race:libre2.so\n"
         "race:libcares.so\n"
         "deadlock:libgrpc.so\n"
         "deadlock:libabsl_\n"
         "thread:libgpr.so\n"
         "thread:libgrpc.so\n";
}
