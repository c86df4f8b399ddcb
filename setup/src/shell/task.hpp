#pragma once
// The boundary of a task of the async runtime, the same on every backend. A fault inside
// a task ends only that task: what escapes its body is caught here, said on standard
// error, and the body is released, so the page's call that it held is answered as
// dropped. The run goes on; the window stays usable and the next call is answered.
#include <functional>
#include <string_view>

namespace zarvo::shell {

// Runs `body` on the calling thread (the task's own) and then destroys it, whether it
// returned or threw. An exception that escapes `body` gives one line on standard error
// that names the task by `name` and says what escaped (its what() when it is a
// std::exception). What `body` still holds when it is destroyed (the answer slot of a
// page call among it) is released after that line is written; what it has handed on is
// released as the exception unwinds, before the line: the commands move their call into
// a parameter taken by value. Either way the page hears that the call was dropped.
void run_task(std::string_view name, std::function<void()> body) noexcept;

}  // namespace zarvo::shell
