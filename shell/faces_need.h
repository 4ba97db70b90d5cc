#pragma once

// What a face reads besides the shell's operations, all of it outside any meter: the meters the
// program supports, a backup file read strictly, the meters' history, the image set the program
// streams, and how a checksum is written. A face includes this and shell/shell.h, and nothing of
// the handlers.
#include "connection/attach.h"     // SupportedMeter, FindSupportedMeter
#include "images/checksum_text.h"  // ChecksumText
#include "images/images_in_use.h"  // ChooseImageSet, ImageSetChoice, ImagesInUse, ImageSetText
#include "settings/backup_file.h"  // LoadBackupFile, BackupFileLoad
#include "settings/history_log.h"  // HistoryFile, ReadHistory, HistoryIdentity
