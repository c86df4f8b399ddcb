#pragma once
// A machine of its own for every test: on the twin a fresh sim root, under Wine a fresh
// folder in the temp folder and a fresh registry key; both are removed afterwards.
// Tests reach the machine through Windows paths only, like the code under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/context.hpp"

namespace zarvo::test {

// What a folder tree or a registry key holds, entry by entry, so that a test can check
// that an operation left everything byte-identical. Keys are names relative to the
// snapshot's root with backslashes ("" is the root itself; folders and keys end with a
// backslash); values are "<dir>", "<link>", a file's bytes, or a registry value's type
// and bytes.
struct Snapshot {
    std::map<std::string, std::string> entries;
    bool operator==(const Snapshot&) const = default;
};

// One line per entry that differs: "+ name" added, "- name" removed, "~ name" changed.
// Empty when the snapshots are equal, so `EXPECT_EQ(diff(a, b), "")` shows what moved.
std::string diff(const Snapshot& before, const Snapshot& after);
// Prints names and sizes rather than megabytes of file content.
void PrintTo(const Snapshot& snapshot, std::ostream* out);

// The files and the registry together: everything an operation could change.
struct MachineState {
    Snapshot files;
    Snapshot registry;
    bool operator==(const MachineState&) const = default;
};

// The lines of diff() for the files, then for the registry.
std::string diff(const MachineState& before, const MachineState& after);

class TestMachine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The Windows path of this test's own folder (it exists).
    const std::string& home() const { return m_home; }
    // A Windows path to a new folder `name` inside home(); `name` may hold backslashes
    // and non-ASCII text, missing folders on the way are created.
    std::string dir(std::string_view name);
    // The user folders and registry of this machine.
    SetupContext context();
    // The machine's current-user registry (the one context() hands out).
    std::shared_ptr<RegistryBackend> registry();

    // Writes a file by Windows path, creating missing folders; a failure fails the test.
    void write_file(std::string_view path, std::string_view bytes);
    // Reads a file by Windows path; a failure fails the test and gives "".
    std::string read_file(std::string_view path);
    // Everything below a Windows path (empty when nothing is there).
    Snapshot snapshot_tree(std::string_view path);
    // Every key and value of the machine's registry, the values of a key in name order.
    Snapshot snapshot_registry();

#ifndef _WIN32
    // The host folder that holds the twin's simulated Windows.
    const std::filesystem::path& sim_root() const { return m_sim_root; }
#endif

private:
#ifdef _WIN32
    void remove_home();
#endif

    std::string m_home;
    std::shared_ptr<RegistryBackend> m_registry;
#ifdef _WIN32
    std::string m_key;  // "Software\ZarvoTests-<unique>" under HKEY_CURRENT_USER
#else
    std::filesystem::path m_sim_root;
#endif
};

}  // namespace zarvo::test
