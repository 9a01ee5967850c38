// Shared by the files-in-use tests of both platforms: a plug-in and a library installed from the test server, then
// installed again with new bytes over the files of the first installation while the test holds one of them, and a
// stand-in for the window that answers the installer's question about files in use.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "installer/component.h"
#include "installer/files_in_use.h"
#include "installer/installer.h"
#include "installer/preparer.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_files.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_server.h"

namespace files_in_use_test {

// What one version of the served plug-in or sample holds: the same size in every version, so that nothing but the
// bytes tells them apart, and more than a page, so that a mapping of it spans several.
inline std::string VersionContent(const std::string& what, int version) {
    std::string content;
    while (content.size() < 3 * 4096 + 100)
        content += what + " of version " + std::to_string(version) + "\n";
    return content.substr(0, 3 * 4096 + 100);
}

// One file of an installation that a program may hold while the next installation replaces it.
struct HeldFile {
    const char* description;
    // The component that installs it, by file name.
    const char* component;
    ComponentKind kind;
    // Its path below the kind's install folder.
    const char* place;
};
inline const HeldFile k_held_files[] = {
    {"the plug-in", "Sabrel.dll", ComponentKind::Vst2_64bit, "Sabrel.dll"},
    {"a sample of the library", "Strings Library.zip", ComponentKind::Library, "Strings Library/Cello.wav"},
};

// Plays the window's part for the installer's question about files in use while it lives: each time the
// installer asks, it records the text and answers with what `answer` returns for it (given the number of questions
// so far, from 1).
class QuestionAnswerer {
  public:
    using Answer = std::function<FilesInUseAnswer(const std::string& text, int number)>;

    QuestionAnswerer(Installer& installer, Answer answer) : m_installer(installer), m_answer(std::move(answer)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~QuestionAnswerer() {
        m_stop = true;
        m_thread.join();
    }
    QuestionAnswerer(const QuestionAnswerer&) = delete;
    QuestionAnswerer& operator=(const QuestionAnswerer&) = delete;

    std::vector<std::string> Questions() {
        std::lock_guard<std::mutex> const lock(m_mutex);
        return m_questions;
    }

  private:
    void Run() {
        FilesInUseQuestion& question = m_installer.files_in_use;
        while (!m_stop) {
            if (question.state.load() != FilesInUseAnswer::Asked) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            std::string text;
            {
                HV::SpinLockGuard const guard(question.text_lock);
                text = HV::test::Text(question.text);
            }
            int number = 0;
            {
                std::lock_guard<std::mutex> const lock(m_mutex);
                m_questions.push_back(text);
                number = (int)m_questions.size();
            }
            FilesInUseAnswer expected = FilesInUseAnswer::Asked;
            question.state.compare_exchange_strong(expected, m_answer(text, number));
            // The answer stands until the installer has taken it; only then may it ask anew.
            while (!m_stop && (question.state.load() == FilesInUseAnswer::Retry ||
                               question.state.load() == FilesInUseAnswer::Cancel))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Installer& m_installer;
    Answer m_answer;
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    std::vector<std::string> m_questions;
    std::thread m_thread;
};

// An installation of the plug-in and the library from the test server into install folders below the test's own.
class InstallOverTest : public HV::test::ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        installer_test::SignInAt(*server);
        installer_test::ResetProcessState();
        static int counter = 0;
        folder = HV::test::TestHomeFolder() + "/files-in-use-" + std::to_string(counter++);
        installer_test::PlaceEveryKindBelow(folder);
        server->WriteConfig(R"({"components": [
            {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "url": "{base}/files/Sabrel.dll"},
            {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0",
             "url": "{base}/files/Strings%20Library.zip"}]})");
        Serve(1);
    }
    void TearDown() override {
        installer_test::ResetProcessState();
        ServerTest::TearDown();
    }

    // The server sends this version of both from now on; the plug-in's bytes are `plugin` when given.
    void Serve(int version, const std::string& plugin = {}) {
        std::string const files = server->Folder() + "/files";
        std::filesystem::create_directories(files);
        HV::test::WriteText(files + "/Sabrel.dll", plugin.empty() ? VersionContent("Sabrel.dll", version) : plugin);
        ASSERT_TRUE(installer_test::WriteZip(files + "/Strings Library.zip",
                                             {{"Strings Library/", "", "folder"},
                                              {"Strings Library/Cello.wav", VersionContent("Cello.wav", version)},
                                              {"Strings Library/Violin.wav", VersionContent("Violin.wav", version)}}));
    }

    void SignIn() {
        Preparer preparer;
        HV::Assign(preparer.ticket, HV::String("TICKET-1234", 11));
        StartPreparer(preparer, {installer_test::CountUpdate, nullptr});
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (preparer.state.load() == WorkerState::Running && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(preparer.state.load(), WorkerState::Succeeded) << ::testing::PrintToString(installer_test::Errors());
        installer_test::AwaitPreparerThreadEnd();
    }

    void Select(const std::set<std::string>& file_names) {
        for (auto& component : components)
            component.selected = file_names.count(HV::test::Text(component.file_name)) != 0;
    }

    // Starts the installer as the window does and waits until its thread has ended.
    WorkerState Install() {
        StartInstaller(installer, {installer_test::CountUpdate, nullptr});
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (installer.state.load() == WorkerState::Running && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        while (HV::test::ThreadNamedRuns("Installer Thread") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return installer.state.load();
    }

    // Installs the component that installs `held` from a fresh sign-in, version 1, with its kind's folder at `place`;
    // the path of the held file afterwards.
    std::string InstallFirstVersion(const HeldFile& held, const std::string& place) {
        install_locations[(HV::u32)held.kind] =
            HV::DynamicString(HV::test::S(place), HV::GeneralPurposeAllocator::Instance());
        SignIn();
        Select({held.component});
        EXPECT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(installer_test::Errors());
        return place + "/" + held.place;
    }

    Installer installer;
    std::string folder;
};

} // namespace files_in_use_test
