#pragma once
// The dashboard's page file: the application folder's copy is put at
// ~/.quor/www/index.html before every dashboard load.
#include <string>

namespace quor {

// "<app folder>/share/www/index.html".
std::string dashboardPageResource(const std::string& appDir);
// "<home>/.quor/www/index.html".
std::string dashboardPageTarget(const std::string& home);

// Copies `resource` to `target` (temporary file, then rename), creating the
// target's folders. A missing resource copies nothing and logs nothing;
// failures are logged and never stop the dashboard load.
void installDashboardPage(const std::string& resource, const std::string& target);

}  // namespace quor
