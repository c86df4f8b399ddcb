#pragma once
// The page calls by which the tests of each backend see that a fault inside a task ends
// only that task, made through the backend's own application and bridge.
#include <functional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace zarvo::test {

// What a task's body throws: a std::exception, and something that is not one.
struct TaskFault {
    const char* name;
    std::function<void()> raise;
};
std::vector<TaskFault> task_faults();

// Answers the page's calls through tasks of the calling application: `fault` starts a
// task that holds the call in its captures and runs `raise` without answering; `task`
// starts one that answers "from a task"; any other call is answered with true at once.
shell::InvokeHandler task_calls(std::function<void()> raise);

// A call the page posts and the answer it then gets.
struct PageExchange {
    std::string call;
    std::string answer;
};
// The faulty task's call, which is answered as dropped; a call after it, answered; and
// a call that a new task answers, so the runtime still starts tasks.
std::vector<PageExchange> task_fault_exchanges();

}  // namespace zarvo::test
