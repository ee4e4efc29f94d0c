// Stands in for the web view host behind rpc: records what rpc asks of it and keeps queued
// functions until a test runs them, as a message loop would later. Shared by the unit tests,
// the page-script tests and the bridge-limits benchmark.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/rpc.hpp"
#include "bridge/sender.hpp"
#include "host/host.hpp"
#include "profile.hpp"

struct RecordingHost {
    std::vector<std::string> documentScripts;
    std::vector<std::string> scripts;  // runScript, in order
    std::vector<std::string> posted;   // postWebMessage, in order
    std::deque<std::function<void()>> queue;
    std::mutex lock;

    // Runs what has been queued so far, in order, as the next turns of the loop would.
    void runQueued() {
        while (!queue.empty()) {
            auto fn = std::move(queue.front());
            queue.pop_front();
            fn();
        }
    }

    host::View* view() { return reinterpret_cast<host::View*>(this); }
    static RecordingHost& of(host::View* v) { return *reinterpret_cast<RecordingHost*>(v); }
};

// Puts a recording host behind rpc for the life of the object, with the senders start-up allows.
class ScopedRecordingHost {
public:
    ScopedRecordingHost()
        : Before(rpc::useHost(rpc::HostCalls{
              [](host::View* v, std::string_view s) { RecordingHost::of(v).documentScripts.emplace_back(s); },
              [](host::View* v, std::string_view s) { RecordingHost::of(v).scripts.emplace_back(s); },
              [](host::View* v, std::string_view s) { RecordingHost::of(v).posted.emplace_back(s); },
              [](host::View* v, std::function<void()> fn) {
                  RecordingHost::of(v).queue.push_back(std::move(fn));
              },
              [](host::View* v) -> std::mutex& { return RecordingHost::of(v).lock; }})) {
        // The documents start-up lets call: the shell's own pages and the profile's candidates.
        rpc::allowSenders(profile::serverCandidates);
    }
    ~ScopedRecordingHost() { rpc::useHost(Before); }
    ScopedRecordingHost(const ScopedRecordingHost&) = delete;
    ScopedRecordingHost& operator=(const ScopedRecordingHost&) = delete;

    RecordingHost recorder;

private:
    rpc::HostCalls Before;
};
