#include "connection/form_create.h"

#include "images/stored_images.h"

const std::vector<std::string>& ProgramsEndedAtStartup()
{
    static const std::vector<std::string> kFiles = {"MTR_k11.exe", "MTR_k10.exe", "MTR_k12.exe"};
    return kFiles;
}

std::string StartupCaption()
{
    // The version text loses its first character and gains a blank, so the caption reads
    // with two blanks on either side of the number.
    const std::string version(kFirmwareTextB);
    return std::string("Прошивка версии ") + " " + version.substr(1) + " " + " для ЛМ-11" + ", " + "ЛМ-10";
}

void FormCreate(WindowPort& window, const std::function<void(const std::string& file)>& end_program)
{
    for (const std::string& file : ProgramsEndedAtStartup()) end_program(file);
    window.SetCaption(StartupCaption());
}
