// Placeholder host: links every operation so start-up can be built before the window exists.
#include "../host.hpp"

#include <cstdio>
#include <cstdlib>

namespace host {

struct View {
    std::mutex lock;
};

View* currentView = nullptr;

void initUiThread() {}
View* createView(const StartOptions&) {
    std::fputs("web view host not built yet\n", stderr);
    return nullptr;
}
void showStartupFailure() {}
void setMinimumSize(View*, int, int) {}
void setContentSize(View*, int, int) {}
void* windowHandle(View*) { return nullptr; }
void showMaximized(void*) {}
void addDocumentScript(View*, std::string_view) {}
void showHtml(View*, std::string_view) {}
void navigateTo(View*, std::string_view) {}
void runScript(View*, std::string_view) {}
void postWebMessage(View*, std::string_view) {}
void runOnUiThread(View*, std::function<void()>) {}
void runMessageLoop(View*) {}
void quitMessageLoop(View*) {}
void destroyView(View*) {}
std::mutex& lock(View* view) { return view->lock; }
void exitProcess(int status) { std::_Exit(status); }

}  // namespace host
