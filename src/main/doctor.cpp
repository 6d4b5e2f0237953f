#include "main/doctor.hpp"

#include "common/console.hpp"

namespace velmaron {

// Stop-gap until the report is built.
void run_doctor() { out_line("velmaron-receiver 0.2.0 — doctor"); }

}  // namespace velmaron
