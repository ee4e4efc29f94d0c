// What the window shows after the page was lost (its process ended or stopped answering, or
// the browser was started anew): the splash and a new attempt, as at start-up, but not
// without end.
#pragma once

namespace recovery {

// A page that fails at every load would otherwise loop between splash and attempts: at
// most three recoveries within profile::recoveryWindow; a further one shows the offline
// page, whose countdown then paces the attempts. On the UI thread.
void pageGone();

}  // namespace recovery
