/*
 * Turns a failure into an exit code, a line on standard error and, under JSON, one object. The
 * text is also kept for last_error(); the tags stay empty until TagMeter gives a path, even with
 * an identity set.
 */
#include "cli/reporter.h"

int Reporter::Fail(FailReason reason, const std::string& text)
{
    const int code = ExitCodeOf(reason);
    Say(text);
    last_error_ = text;
    if (json_) {
        JsonObject object = Object(false);
        object.Int("exit_code", code).Text("reason", ReasonWord(reason)).Text("error", text).Members(fail_members_.MembersText());
        Print(object.Members(Tags().MembersText()));
    }
    return code;
}

JsonObject Reporter::Object(bool ok) const
{
    JsonObject object;
    object.Text("command", command_).Bool("ok", ok);
    return object;
}

JsonObject Reporter::Tags() const
{
    JsonObject tags;
    if (tagged_path_) tags.TextOrNull("meter", tagged_identity_).Text("path", *tagged_path_);
    return tags;
}
