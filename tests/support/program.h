#pragma once

#include <string>

#include "core/clock.h"
#include "doubles/recording_face.h"
#include "hid/hid_backend.h"
#include "images/images_in_use.h"
#include "shell/shell.h"

// One program as a face runs it: the recording face and the shell, started, with the start-up
// pass of the device-change notice done. Two of them over one SimBackend exclude each other as
// two processes would.
struct Program {
    RecordingFace face;
    Shell shell;

    // `images`, when given, is the set the program was started with (else the one built in);
    // `stop`, a stop request its face can be given (the command line's Ctrl-C).
    Program(HidBackend& backend, Clock& clock, const std::string& documents, const ImageSetChoice* images = nullptr,
            const StopRequest* stop = nullptr)
        : shell(backend, face, clock, stop)
    {
        face.documents_folder = documents;
        if (images) shell.UseImages(images->set, images->log);
        shell.Start();
        shell.DeviceChangeNotice();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    UpdaterState& state() { return shell.State(); }
};
