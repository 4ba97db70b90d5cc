#include "settings/settings_backup.h"

void SaveSettingsBackup(Context&) {}
