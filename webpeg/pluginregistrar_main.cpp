// pluginregistrar: registers the browser plug-in and the browser controls once per start of the
// system. Its command line is ignored.
#include "plugin_registrar.h"

int main() {
  velotrix::webpeg::RegisterBrowserPlugins();
  return 0;
}
