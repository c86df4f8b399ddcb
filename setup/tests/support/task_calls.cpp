/*
 * Pairs an invoke handler with the page exchanges it should produce, so each backend's tests can
 * check that a throwing task ends only that task: `fault` tasks run a raiser from task_faults()
 * without answering, and later calls still get answers.
 */
#include "support/task_calls.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

namespace zarvo::test {

std::vector<TaskFault> task_faults() {
    return {
        {"a std::exception", [] { throw std::runtime_error("the folder dialog broke"); }},
        {"something else", [] { throw 42; }},
    };
}

shell::InvokeHandler task_calls(std::function<void()> raise) {
    return [raise = std::move(raise)](shell::Invocation&& call) {
        // Moved into a shared holder so that the copyable task lambdas can capture the call and
        // keep it alive until the task ends.
        auto held = std::make_shared<shell::Invocation>(std::move(call));
        if (held->command == "fault") {
            held->app->spawn_task("fault", [held, raise] { raise(); });
        } else if (held->command == "task") {
            held->app->spawn_task("task", [held] { held->responder.resolve(R"("from a task")"); });
        } else {
            held->responder.resolve("true");
        }
        return true;
    };
}

std::vector<PageExchange> task_fault_exchanges() {
    // Call 1's expected answer is the dropped one; calls 2 and 3 show that answering and spawning
    // still work afterwards.
    return {
        {R"({"id":1,"cmd":"fault"})", R"({"answer":1,"ok":false,"value":"call dropped unanswered"})"},
        {R"({"id":2,"cmd":"next"})", R"({"answer":2,"ok":true,"value":true})"},
        {R"({"id":3,"cmd":"task"})", R"({"answer":3,"ok":true,"value":"from a task"})"},
    };
}

}  // namespace zarvo::test
