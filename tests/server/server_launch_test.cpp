// Launching the stand-in llama-server exactly as the program launches the real one: readiness,
// the pid file, replacing and stopping a launch, start-up failures and their retries.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <unistd.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>

#include "app/base/vt_process.h"
#include "server/local_http.h"
#include "server/server_health_thread.h"
#include "server/server_manager.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

using vt_server_test::ServerEventSink;

class ServerLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_server_test::UseTestFolders();
        resources = vt_test::MakeTempDir("resources");
        // A link and not a copy: tests can rename, remove or replace the program in this folder
        // without touching the built one.
        ASSERT_EQ(::symlink((vt_test::BinDir() + "/llama-server").c_str(), (resources + "/llama-server").c_str()), 0);
        ::setenv("VANTORELL_RESOURCES_DIR", resources.c_str(), 1);
        argvFile = vt_test::HomeDir() + "/argv.jsonl";
        ::setenv("VT_STANDIN_ARGV_FILE", argvFile.c_str(), 1);
        model = ServerManager::GetModelsDir() + "/tiny model.gguf";
        ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
        config.port = vt_test::FreePort();
        // Short steps keep the polling from slowing the tests. A test that needs another value
        // changes the member and calls SetTimings again before it starts a server.
        timings.pollWaitStepMs = 5;
        timings.killGraceMs = 3000;
        timings.staleCheckIntervalMs = 10;
        manager = std::make_unique<ServerManager>(&sink, sink.alive, log.logger);
        manager->SetTimings(timings);
    }
    // The manager was built on the sink and the log, so it goes before them. TearDown also runs
    // after a SetUp that failed early, and resetting an empty pointer does nothing.
    void TearDown() override { manager.reset(); }

    // Waits for the `n`-th event and returns it.
    ServerEventSink::Event EventNo(size_t n)
    {
        // Events are counted from 1 over the whole test, not per launch, so the first event of a
        // second launch may be number 2.
        EXPECT_TRUE(sink.WaitForCount(n)) << "no event " << n;
        const auto events = sink.Events();
        // A failed EXPECT does not leave the function, so a missing event must not be indexed; the
        // caller gets a default one instead.
        return events.size() >= n ? events[n - 1] : ServerEventSink::Event{};
    }

    // One argv per launch, as the stand-in recorded it.
    std::vector<std::vector<std::string>> Launches() const
    {
        std::vector<std::vector<std::string>> out;
        std::istringstream lines(vt_test::ReadFile(argvFile));
        // Each line is parsed as one JSON array of strings. With no text to read the loop does not
        // run, and the empty result is how tests see that nothing was spawned.
        for (std::string line; std::getline(lines, line);) {
            Poco::JSON::Parser parser;
            auto list = parser.parse(line).extract<Poco::JSON::Array::Ptr>();
            std::vector<std::string> argv;
            for (size_t i = 0; i < list->size(); ++i)
                argv.push_back(list->getElement<std::string>(static_cast<unsigned>(i)));
            out.push_back(argv);
        }
        return out;
    }

    // Compares whole arguments, so "--jinja" is not found in a longer option that merely begins
    // with it.
    static bool Has(const std::vector<std::string>& argv, const std::string& arg)
    {
        return std::find(argv.begin(), argv.end(), arg) != argv.end();
    }

    // Waits (bounded) until the log holds `text`: the slot probe logs after the ready event.
    bool WaitForLogLine(const std::string& text)
    {
        // 2000 tries with 5 ms between them give up after about ten seconds.
        for (int i = 0; i < 2000; ++i) {
            if (log.channel->Has(text))
                return true;
            ::usleep(5000);
        }
        return false;
    }

    // For a server that the test spawns itself, whose readiness no event announces. The sleeps
    // alone add up to about ten seconds, and the time of the requests comes on top.
    static bool WaitUntilHealthy(int port)
    {
        for (int i = 0; i < 2000; ++i) {
            if (LocalHttpGet("http://127.0.0.1:" + std::to_string(port), "/health", 500).status == 200)
                return true;
            ::usleep(5000);
        }
        return false;
    }

    // Holds two lines, the process id and then the full path of the program. Tests read it after a
    // launch, and also plant records in it before one.
    static std::string PidFile() { return ServerManager::GetDataDir() + "/llama-server.pid"; }

    std::string resources, argvFile, model;
    ServerConfig config;
    ServerTimings timings;
    ServerEventSink sink;
    vt_server_test::CapturedLog log;
    std::unique_ptr<ServerManager> manager;
};

}  // namespace

TEST_F(ServerLaunchTest, ReadyEventPidFileAndStop)
{
    ::setenv("VT_STANDIN_READY_AFTER_MS", "300", 1);  // "Loading model" first
    ASSERT_TRUE(manager->StartServer(model, config));
    // Taken before waiting, so that the ready event can be matched with the launch it belongs to.
    const uint32_t generation = manager->GetLaunchGeneration();
    EXPECT_EQ(generation, 1u);
    const auto ready = EventNo(1);
    EXPECT_EQ(ready.type, wxEVT_SERVER_READY);
    EXPECT_EQ(ready.generation, generation);

    // Kept in a variable because the test asks for this process again after the stop.
    const int pid = manager->GetProcessId();
    const std::string exe = resources + "/llama-server";
    EXPECT_EQ(vt_test::ReadFile(PidFile()), std::to_string(pid) + "\n" + exe + "\n");
    EXPECT_TRUE(manager->IsProcessRunning());
    EXPECT_EQ(manager->GetBaseUrl(), "http://127.0.0.1:" + std::to_string(config.port));
    EXPECT_EQ(manager->GetModelPath(), model);
    EXPECT_TRUE(manager->LaunchUsesJinja());
    EXPECT_FALSE(manager->LaunchUsesMtp());
    EXPECT_EQ(manager->GetServerPath(), exe);
    EXPECT_GE(manager->GetCurrentLaunchElapsedMs(), 0);
    EXPECT_TRUE(WaitForLogLine("slotpin: verified single slot (n_slots=1)"));
    EXPECT_TRUE(log.channel->Has("llama-server started, PID=" + std::to_string(pid) + " generation=1"));
    EXPECT_TRUE(log.channel->Has("Command: \"" + exe + "\" -m \"" + model + "\" --port " + std::to_string(config.port)));

    const auto launches = Launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0][0], exe);
    EXPECT_EQ(launches[0][2], model);  // the path with its space is one argument

    manager->StopServer();
    EXPECT_FALSE(manager->IsProcessRunning());
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // was not waited for would still be found, so -1 means it was also reaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    // A stop advances the generation too, here from 1 to 2, so the ended launch's number is no
    // longer the current one.
    EXPECT_EQ(manager->GetLaunchGeneration(), 2u);
    EXPECT_EQ(manager->GetCurrentLaunchElapsedMs(), -1);
    EXPECT_EQ(manager->GetModelPath(), "");
    EXPECT_EQ(vt_test::ReadFile(PidFile()), "");
    // A stop that was asked for posts no event: the ready event is still the only one.
    EXPECT_EQ(sink.Events().size(), 1u);
}

// A log file that cannot be written (a read-only home; here a folder stands in its place) costs
// the server's output only: the server starts, and the log names the file once.
TEST_F(ServerLaunchTest, AnUnwritableServerLogIsSaidOnceAndTheServerStartsWithoutIt)
{
    const std::string serverLog = ServerManager::GetLogsDir() + "/server.log";
    // A folder in the file's place makes opening it for writing fail for any user, whereas
    // permission bits would not hold back root. The -p option also creates the logs folder above
    // it.
    ASSERT_EQ(::system(("mkdir -p '" + serverLog + "'").c_str()), 0);
    // "Once" needs two launches by the same manager. The second start replaces the first server
    // without an event of its own, so event 1 and event 2 are the two ready events.
    for (size_t launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE(launch);
        ASSERT_TRUE(manager->StartServer(model, config));
        const auto ready = EventNo(launch);
        EXPECT_EQ(ready.type, wxEVT_SERVER_READY) << ready.text;
    }
    size_t said = 0;
    // Each line holding the message adds 1, so a message repeated at every launch would give 2.
    for (const std::string& line : log.channel->Lines())
        said += line.find("The local server's log file \"" + serverLog + "\" cannot be written (Is a directory)") !=
                std::string::npos;
    EXPECT_EQ(said, 1u);
    manager->StopServer();
}

// A server that ends by itself after it was ready is reported once, as stopped (not as a failed
// launch), with how it ended and its last log lines; a ready server's context is what it reports.
TEST_F(ServerLaunchTest, AReadyServerThatEndsIsReportedWithItsStatusAndLog)
{
    struct Row {
        const char* how;
        int signal;  // sent to the ready server
        const char* said;
    };
    const std::vector<Row> rows = {
        {"killed", SIGKILL, "The local model server stopped (ended by signal 9 (SIGKILL))."},
        {"crashed", SIGSEGV, "The local model server stopped (ended by signal 11 (SIGSEGV))."},
        {"terminated by someone else", SIGTERM, "The local model server stopped (ended by signal 15 (SIGTERM))."},
    };
    // Counts events across all rows. Each row adds a ready and a stopped event, so the count
    // stands at 2, 4 and 6 after the rows.
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        ASSERT_TRUE(manager->StartServer(model, config));
        const uint32_t generation = manager->GetLaunchGeneration();
        const auto ready = EventNo(++seen);
        ASSERT_EQ(ready.type, wxEVT_SERVER_READY);
        EXPECT_EQ(manager->GetServedContextTokens(), 4096) << "the stand-in's /props";
        // Sent directly to the process and not through the manager. Even SIGTERM must therefore be
        // reported, since no StopServer was under way.
        ASSERT_EQ(::kill(manager->GetProcessId(), row.signal), 0);
        const auto stopped = EventNo(++seen);
        EXPECT_EQ(stopped.type, wxEVT_SERVER_ERROR);
        EXPECT_EQ(stopped.code, kServerStoppedAfterReady);
        EXPECT_EQ(stopped.generation, generation);
        // rfind with position 0 can match only at the start, so this is a prefix test; the log
        // lines that follow may vary.
        EXPECT_EQ(stopped.text.rfind(row.said, 0), 0u) << stopped.text;
        const size_t tail = stopped.text.find("\n\nLast lines of its log:\n");
        EXPECT_NE(tail, std::string::npos) << stopped.text;
        // The search begins at the heading, so the line has to be in the log part. Without a
        // heading it starts at npos and finds nothing, so this check fails as well.
        EXPECT_NE(stopped.text.find("main: server is listening", tail), std::string::npos) << stopped.text;
        // The process is already gone, but the stop still has to clear the served context, and it
        // must not post a third event for this row.
        manager->StopServer();
        EXPECT_EQ(manager->GetServedContextTokens(), 0);
        EXPECT_EQ(sink.Events().size(), seen);
    }
}

TEST_F(ServerLaunchTest, ProgramFoundOnPathRunsWithItsFullPath)
{
    const std::string pathDir = vt_test::MakeTempDir("pathdir");
    // Moves the link out of the resources folder, so the program has to be found through PATH,
    // which is then set to this one folder.
    ASSERT_EQ(::rename((resources + "/llama-server").c_str(), (pathDir + "/llama-server").c_str()), 0);
    ::setenv("PATH", pathDir.c_str(), 1);
    ASSERT_TRUE(manager->StartServer(model, config));
    EXPECT_EQ(EventNo(1).type, wxEVT_SERVER_READY);
    EXPECT_EQ(Launches().at(0).at(0), pathDir + "/llama-server");
}

TEST_F(ServerLaunchTest, SecondStartEndsTheFirstAndItsEventsStayAway)
{
    ::setenv("VT_STANDIN_READY_AFTER_MS", "-1", 1);
    ASSERT_TRUE(manager->StartServer(model, config));
    const int first = manager->GetProcessId();
    ::unsetenv("VT_STANDIN_READY_AFTER_MS");
    // The variable was cleared first because this child gets its environment now; otherwise it
    // would not become ready either.
    ASSERT_TRUE(manager->StartServer(model, config));
    EXPECT_EQ(::kill(first, 0), -1);
    const auto ready = EventNo(1);
    EXPECT_EQ(ready.type, wxEVT_SERVER_READY);
    EXPECT_EQ(ready.generation, 2u);
    manager->StopServer();
    // Checked after the stop, so that an event of generation 1 arriving late would be seen too.
    for (const auto& e : sink.Events())
        EXPECT_EQ(e.generation, 2u);
    EXPECT_TRUE(log.channel->Has("Stopping llama-server PID=" + std::to_string(first)));
}

TEST_F(ServerLaunchTest, ServerIgnoringSigtermIsKilled)
{
    ::setenv("VT_STANDIN_IGNORE_SIGTERM", "1", 1);
    timings.killGraceMs = 200;
    manager->SetTimings(timings);
    ASSERT_TRUE(manager->StartServer(model, config));
    EXPECT_EQ(EventNo(1).type, wxEVT_SERVER_READY);
    const int pid = manager->GetProcessId();
    manager->StopServer();
    // SIGKILL cannot be ignored, so after the grace time the process must be gone, and reaped as
    // well.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_FALSE(log.channel->Has("still appears to be running"));
}

TEST_F(ServerLaunchTest, NeverReadyTimesOutWithTheLogTail)
{
    ::setenv("VT_STANDIN_READY_AFTER_MS", "-1", 1);
    // The message gives whole seconds, so 1000 ms has to appear as "within 1 seconds".
    timings.readinessTimeoutMs = 1000;
    manager->SetTimings(timings);
    ASSERT_TRUE(manager->StartServer(model, config));
    const auto error = EventNo(1);
    EXPECT_EQ(error.type, wxEVT_SERVER_ERROR);
    EXPECT_EQ(error.generation, 1u);
    // Only the start is compared, up to the port, because the log may go on after it.
    EXPECT_EQ(error.text.rfind("Server did not become ready within 1 seconds.\n\nLast log output:\nmain: server is "
                               "listening on http://127.0.0.1:" + std::to_string(config.port),
                               0),
              0u)
        << error.text;
    EXPECT_TRUE(manager->IsProcessRunning());  // a timed-out child runs until the next start or stop
}

TEST_F(ServerLaunchTest, ExitBeforeReadyCarriesAdviceAndLog)
{
    // The advice takes the architecture's name from between the quotes of this line, so
    // 'Qwen9Next' appears in the expected message twice, in the advice and in the log.
    const std::string logText = "llama_model_load: error loading model: unknown model architecture: 'Qwen9Next'\n";
    ::setenv("VT_STANDIN_EXIT_CODE", "1", 1);
    ::setenv("VT_STANDIN_EXIT_LOG", logText.c_str(), 1);
    ASSERT_TRUE(manager->StartServer(model, config));
    const auto error = EventNo(1);
    EXPECT_EQ(error.type, wxEVT_SERVER_ERROR);
    EXPECT_EQ(error.text, "llama-server exited (code 1) before becoming ready.\n\nThis model uses the 'Qwen9Next' "
                          "architecture, which the llama-server that Vantorell runs doesn't support yet. Models built "
                          "on brand-new architectures need a newer llama.cpp release. The file itself is fine: keep it "
                          "for a newer llama-server, or choose another model for now.\n\nLast log output:\n" + logText);
    // The server's output reaches the file unchanged, with nothing added by the manager.
    EXPECT_EQ(vt_test::ReadFile(ServerManager::GetLogsDir() + "/server.log"), logText);
    // Not a multi-token-prediction or template failure: no retry, flags clear.
    EXPECT_FALSE(manager->MaybeRetryAfterStartupFailure(error.text));
    EXPECT_TRUE(log.channel->Has("Server startup failed while --jinja was enabled, but the error does not look"));
    // A declined retry must not have launched anything.
    EXPECT_EQ(Launches().size(), 1u);
}

TEST_F(ServerLaunchTest, TwoSlotsAreReportedInTheLogOnly)
{
    ::setenv("VT_STANDIN_SLOT_COUNT", "2", 1);
    ASSERT_TRUE(manager->StartServer(model, config));
    EXPECT_EQ(EventNo(1).type, wxEVT_SERVER_READY);
    EXPECT_TRUE(WaitForLogLine("slotpin: llama-server reports 2 slots despite --parallel 1."));
}

TEST_F(ServerLaunchTest, MtpFailureIsRetriedOnceWithoutMtp)
{
    // Replaces the fixture's plain model with one for which the manager chooses MTP, which then
    // shows in LaunchUsesMtp and in the --spec-type argument.
    ASSERT_TRUE(vt_test::WriteFile(model, vt_server_test::MtpModelBytes(1)));
    ::setenv("VT_STANDIN_EXIT_CODE", "1", 1);
    ::setenv("VT_STANDIN_EXIT_LOG", "common_init: failed to load draft model\n", 1);
    ::setenv("VT_STANDIN_EXIT_IF_ARG", "--spec-type", 1);
    ASSERT_TRUE(manager->StartServer(model, config));
    EXPECT_TRUE(manager->LaunchUsesMtp());
    const auto error = EventNo(1);
    ASSERT_EQ(error.type, wxEVT_SERVER_ERROR);
    // Starts the next launch itself and returns true when it did, so the following event belongs
    // to generation 2.
    EXPECT_TRUE(manager->MaybeRetryAfterStartupFailure(error.text));
    const auto ready = EventNo(2);
    EXPECT_EQ(ready.type, wxEVT_SERVER_READY);
    EXPECT_EQ(ready.generation, 2u);
    EXPECT_FALSE(manager->LaunchUsesMtp());
    // The retry drops only what the error points to: MTP goes, --jinja stays.
    EXPECT_TRUE(manager->LaunchUsesJinja());
    const auto launches = Launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_TRUE(Has(launches[0], "--spec-type"));
    EXPECT_FALSE(Has(launches[1], "--spec-type"));
    EXPECT_TRUE(Has(launches[1], "--jinja"));
    EXPECT_TRUE(log.channel->Has("mtp: startup failed with an MTP-related error; retrying normally without MTP."));
    EXPECT_TRUE(log.channel->Has("mtp: disabled for this retry attempt after startup failure"));
}

TEST_F(ServerLaunchTest, PersistentFailuresGetOneRetryEach)
{
    // An MTP failure that is also a template failure of a later launch: one retry without MTP,
    // then one without --jinja (MTP still left out), then nothing.
    ASSERT_TRUE(vt_test::WriteFile(model, vt_server_test::MtpModelBytes(1)));
    ::setenv("VT_STANDIN_EXIT_CODE", "1", 1);
    ::setenv("VT_STANDIN_EXIT_LOG", "failed to create draft context\ncommon_chat_templates_init: failed to parse "
                                    "template\n", 1);
    // Both messages are in the log of every failure. The first launch uses MTP, so MTP is dropped
    // first. The second has none left, so the template error counts and --jinja goes. The third
    // has nothing left to drop.
    ASSERT_TRUE(manager->StartServer(model, config));
    EXPECT_TRUE(manager->MaybeRetryAfterStartupFailure(EventNo(1).text));
    EXPECT_TRUE(manager->MaybeRetryAfterStartupFailure(EventNo(2).text));
    EXPECT_FALSE(manager->MaybeRetryAfterStartupFailure(EventNo(3).text));
    const auto launches = Launches();
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_TRUE(Has(launches[0], "--spec-type") && Has(launches[0], "--jinja"));
    EXPECT_TRUE(!Has(launches[1], "--spec-type") && Has(launches[1], "--jinja"));
    EXPECT_TRUE(!Has(launches[2], "--spec-type") && !Has(launches[2], "--jinja"));
    EXPECT_TRUE(log.channel->Has("Server failed to start with a Jinja/template error; retrying without --jinja."));

    // A fresh request starts clean: MTP and --jinja again.
    ::unsetenv("VT_STANDIN_EXIT_CODE");
    ASSERT_TRUE(manager->StartServer(model, config));
    EXPECT_EQ(EventNo(4).type, wxEVT_SERVER_READY);
    // Launches and events count on through the test: this is the fourth launch, at index 3, and it
    // posted event 4.
    EXPECT_TRUE(Has(Launches().at(3), "--spec-type") && Has(Launches().at(3), "--jinja"));
}

TEST_F(ServerLaunchTest, ForeignListenerOnThePortIsRefused)
{
    // Another instance's server: its pid file names a process whose parent (this test, an
    // instance of the same program) is alive, so it is left alone.
    const std::string program = vt_test::BinDir() + "/llama-server";
    vt_process::SpawnOptions options;
    options.argv = {program, "--port", std::to_string(config.port), "-m", "/m/other.gguf"};
    int spawnError = 0;
    // Spawned by the test and not by the manager, which therefore has no child of its own and can
    // know this server only from the port and the pid file.
    auto foreign = vt_process::Spawn(options, spawnError);
    ASSERT_TRUE(foreign);
    // Ended however the test ends: a failed assertion must not leave it serving the port.
    const std::unique_ptr<vt_process::Child, void (*)(vt_process::Child*)> ending(
        foreign.get(), [](vt_process::Child* child) { child->Terminate(3000); });
    // The server must answer before StartServer looks at the port, or the port could still seem
    // free.
    ASSERT_TRUE(WaitUntilHealthy(config.port));
    // Creates the data folder in which the pid file is written next.
    ServerManager::EnsureDataDirs();
    const std::string record = std::to_string(foreign->Pid()) + "\n" + program + "\n";
    ASSERT_TRUE(vt_test::WriteFile(PidFile(), record));
    EXPECT_FALSE(manager->StartServer(model, config));
    const auto error = EventNo(1);
    EXPECT_EQ(error.type, wxEVT_SERVER_ERROR);
    // A refused start takes a generation as well, so its error event can be matched like any
    // other.
    EXPECT_EQ(error.generation, 1u);
    EXPECT_EQ(error.text, "Another Vantorell instance is already running a local server on port " +
                              std::to_string(config.port) +
                              ".\n\nClose the other Vantorell window (or use remote endpoints in this one) and try again.");
    EXPECT_TRUE(log.channel->Has("StartServer refused: foreign server detected on port " + std::to_string(config.port)));
    EXPECT_EQ(Launches().size(), 1u);  // the foreign server's own
    // The record belongs to the other instance, so the refusal must leave it exactly as it was.
    EXPECT_EQ(vt_test::ReadFile(PidFile()), record);
    EXPECT_FALSE(foreign->Exited());
}

TEST_F(ServerLaunchTest, OtherProgramOnThePortIsNamedAsSuch)
{
    // A web interface of another program answers any path with a page of its own.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    // Written by the test and read by the peer thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (!stop) {
            // Waits at most 20 ms (20000 microseconds) at a time, so the thread notices the stop
            // flag soon. Blocking in acceptConnection with no client would make the join below
            // hang.
            if (!listener.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket client = listener.acceptConnection();
            char buffer[4096];
            // The request is read before answering because closing a socket that still holds
            // unread data can reset the connection and lose the page.
            client.receiveBytes(buffer, sizeof(buffer));
            const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>Sync</html>";
            client.sendBytes(page.data(), static_cast<int>(page.size()), MSG_NOSIGNAL);
        }
    });
    // Port 0 let the system choose a free port, which is read back here.
    config.port = listener.address().port();
    EXPECT_FALSE(manager->StartServer(model, config));
    const auto error = EventNo(1);
    // The thread is ended before the remaining checks. Up to here the test uses EXPECT and not
    // ASSERT, because returning with the thread still joinable would terminate the process.
    stop = true;
    peer.join();
    EXPECT_EQ(error.type, wxEVT_SERVER_ERROR);
    EXPECT_EQ(error.text, "Port " + std::to_string(config.port) +
                              " is used by another program, so the local server cannot start there.\n\nClose that "
                              "program, or give the local server another port, and try again.");
    EXPECT_TRUE(Launches().empty());
}

TEST_F(ServerLaunchTest, RefusalsBeforeSpawning)
{
    // Each failure posts its message with the launch's generation; nothing is spawned.
    EXPECT_FALSE(manager->StartServer(model + ".missing", config));
    EXPECT_EQ(EventNo(1).text, "Model file not found:\n" + model + ".missing");
    EXPECT_TRUE(log.channel->Has("GGUF model not found: " + model + ".missing"));

    const std::string quoted = ServerManager::GetModelsDir() + "/a\"b.gguf";
    // The file really exists, so it is the quote in its name that is refused and not a missing
    // model.
    ASSERT_TRUE(vt_test::WriteFile(quoted, "GGUF"));
    EXPECT_FALSE(manager->StartServer(quoted, config));
    EXPECT_EQ(EventNo(2).text, "Cannot start llama-server: a model or program path contains a double-quote "
                               "character. Rename the file and try again.");

    ASSERT_EQ(::unlink((resources + "/llama-server").c_str()), 0);
    ASSERT_TRUE(vt_test::WriteFile(resources + "/llama-server", "not a program"));
    // Marked executable so that the search accepts the file and the failure comes from the spawn,
    // as the system knows no such program format.
    ASSERT_EQ(::chmod((resources + "/llama-server").c_str(), 0755), 0);
    EXPECT_FALSE(manager->StartServer(model, config));
    EXPECT_EQ(EventNo(3).text, "Failed to start llama-server (Exec format error)");
    EXPECT_TRUE(log.channel->Has("posix_spawn failed for llama-server: Exec format error"));

    // Now the resources folder has no program, and PATH leads to an empty folder.
    ASSERT_EQ(::unlink((resources + "/llama-server").c_str()), 0);
    ::setenv("PATH", vt_test::MakeTempDir("emptypath").c_str(), 1);
    EXPECT_FALSE(manager->StartServer(model, config));
    const auto notFound = EventNo(4);
    EXPECT_EQ(notFound.text.rfind("llama-server not found.\n\n", 0), 0u);
    EXPECT_NE(notFound.text.find(resources), std::string::npos);
    EXPECT_EQ(notFound.text.find("brew"), std::string::npos);
    EXPECT_NE(notFound.text.find("scripts/setup.sh"), std::string::npos) << "Debian has no package to install";
    EXPECT_NE(notFound.text.find("\n\nModels go in:\n" + ServerManager::GetModelsDir()), std::string::npos);
    EXPECT_TRUE(log.channel->Has("llama-server binary not found in any search path"));

    const auto events = sink.Events();
    // Four refusals in a row carry the generations 1 to 4, one each.
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, wxEVT_SERVER_ERROR);
        EXPECT_EQ(events[i].generation, i + 1);
    }
    EXPECT_TRUE(Launches().empty());
    EXPECT_EQ(vt_test::ReadFile(PidFile()), "");
}

TEST_F(ServerLaunchTest, StalePidFileOfAnUnrelatedProcessIsOnlyRemoved)
{
    // Our own process stands for the program that now has the recorded id.
    ServerManager::EnsureDataDirs();
    // The process is alive but is not running the recorded program. Going by the id alone would
    // end the test itself.
    ASSERT_TRUE(vt_test::WriteFile(PidFile(), std::to_string(::getpid()) + "\n" + resources + "/llama-server\n"));
    ASSERT_TRUE(manager->StartServer(model, config));
    EXPECT_EQ(EventNo(1).type, wxEVT_SERVER_READY);
    EXPECT_FALSE(log.channel->Has("left running by a Vantorell"));
    // The planted record is replaced by that of the new launch.
    EXPECT_EQ(vt_test::ReadFile(PidFile()), std::to_string(manager->GetProcessId()) + "\n" + resources + "/llama-server\n");
}

TEST_F(ServerLaunchTest, StopWithoutChildAdvancesAndKeepsThePidFile)
{
    ServerManager::EnsureDataDirs();
    // The manager has started nothing, so this record is not its own and the stop must not clear
    // it.
    ASSERT_TRUE(vt_test::WriteFile(PidFile(), "12345\n/x/llama-server\n"));
    manager->StopServer();
    // The generation goes from 0 to 1 even though there was nothing to stop.
    EXPECT_EQ(manager->GetLaunchGeneration(), 1u);
    EXPECT_EQ(vt_test::ReadFile(PidFile()), "12345\n/x/llama-server\n");
}

TEST_F(ServerLaunchTest, GenerationWrapsToOne)
{
    // 4294967295 is the largest uint32_t, and adding 1 would wrap to 0, the value a manager has
    // before its first launch. So 0 is skipped and the count goes on at 1.
    EXPECT_EQ(ServerManager::NextLaunchGeneration(4294967295u), 1u);
    EXPECT_EQ(ServerManager::NextLaunchGeneration(0), 1u);
    EXPECT_EQ(ServerManager::NextLaunchGeneration(7), 8u);
    manager->SetLaunchGenerationForTesting(4294967295u);
    // A refused start is enough here, since it takes the next generation too.
    EXPECT_FALSE(manager->StartServer(model + ".missing", config));
    EXPECT_EQ(EventNo(1).generation, 1u);
}

// What context a ready server reports: /props first, /slots when /props has none.
TEST(ServedContext, ReadFromPropsAndSlotsAnswers)
{
    // Every body goes through both readers, and 0 means that no usable context was found. A nested
    // n_ctx of 0 gives way to the outer 1024. 99999999999 is beyond the int32_t maximum of
    // 2147483647 and must give 0, not a truncated number; text, negative values and broken JSON
    // give 0 as well.
    struct Case {
        const char* body;
        int32_t props, slots;
    };
    const Case cases[] = {
        {R"({"default_generation_settings":{"n_ctx":4096},"total_slots":1})", 4096, 0},
        {R"({"n_ctx":2048})", 2048, 0},
        {R"({"default_generation_settings":{"n_ctx":0},"n_ctx":1024})", 1024, 0},
        {R"([{"id":0,"n_ctx":8192}])", 0, 8192},
        {R"([])", 0, 0},
        {R"({"default_generation_settings":{"n_ctx":"big"}})", 0, 0},
        {R"({"default_generation_settings":{"n_ctx":-5}})", 0, 0},
        {R"({"n_ctx":99999999999})", 0, 0},
        {"not json", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServedContextFromProps(c.body), c.props) << c.body;
        EXPECT_EQ(ServedContextFromSlots(c.body), c.slots) << c.body;
    }
}
