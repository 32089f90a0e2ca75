// Reading machine.json. The file is read strictly: a key the reader does not know or that stands
// twice in one object, a value of the wrong type or form (a text with a control character or longer
// than a Windows path, a digest that is not one, a fault on a drive the machine lacks) or a file
// that is no JSON object is a problem, named by its path in the file ("user.elevatd",
// "trustedFiles[0].signer"), never silently replaced by a default.
#include "jxplat/machine.h"

#include <filesystem>
#include <fstream>
#include <cctype>
#include <cstdio>
#include <limits>
#include <set>
#include <type_traits>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace jxplat {
namespace {

// The longest text a key may hold: the longest Windows path, in characters.
constexpr size_t kMaxTextChars = 32767;

// Keys whose texts Windows holds to a shorter length ("[n]" of a list left out of the key).
struct CTextLimit {
    const char* key;
    size_t chars;
    const char* what;
};
const CTextLimit kTextLimits[] = {
    {"computerName", 63, "a name"},            // a DNS host name, which the NetBIOS name is cut from
    {"user.name", 256, "a name"},              // UNLEN
    {"sessions.user", 256, "a name"},          // UNLEN
    {"user.sid", 187, "a SID text"},           // SECURITY_MAX_SID_STRING_CHARACTERS
    {"sessions.winStation", 32, "a name"},     // WINSTATIONNAME_LENGTH
    {"refusedServiceChanges", 256, "a name"},  // a service name
    {"readyServices", 256, "a name"},          // a service name
    {"hostNames.name", 255, "a name"},         // DNS_MAX_NAME_LENGTH
    {"faults.diskFull.folder", 259, "a path"}, // MAX_PATH with its terminating zero
    {"faults.moveFails", 259, "a path"},       // MAX_PATH with its terminating zero
    {"faults.readFails.file", 259, "a path"},  // MAX_PATH with its terminating zero
};

size_t _machine_CharCount(const std::string& utf8) {
    size_t count = 0;
    for (unsigned char c : utf8)
        count += (c & 0xC0) != 0x80;
    return count;
}

// The key of a path in the file without the positions in its lists: "sessions[1].user" is
// "sessions.user".
std::string _machine_KeyOf(const std::string& path) {
    std::string key;
    bool inIndex = false;
    for (char c : path) {
        if (c == '[')
            inIndex = true;
        else if (c == ']')
            inIndex = false;
        else if (!inIndex)
            key += c;
    }
    return key;
}

// What is wrong with a text of the file at the path, "" when nothing is.
std::string _machine_TextProblem(const std::string& path, const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return "control character in the text";
    const size_t chars = _machine_CharCount(text);
    if (chars > kMaxTextChars)
        return "a text longer than " + std::to_string(kMaxTextChars) + " characters";
    const std::string key = _machine_KeyOf(path);
    for (const CTextLimit& limit : kTextLimits)
        if (key == limit.key && chars > limit.chars)
            return std::string(limit.what) + " longer than " + std::to_string(limit.chars) + " characters";
    return "";
}

// A name of the file as a problem line shows it: control characters escaped and a long one cut, so
// that one line of the file's text stays one line of the report.
std::string _machine_Shown(const std::string& name) {
    constexpr size_t kMostShown = 100;
    std::string shown;
    for (unsigned char c : name.substr(0, kMostShown)) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return name.size() > kMostShown ? shown + "..." : shown;
}

bool _machine_IsHex(const std::string& text, size_t digits) {
    if (text.size() != digits)
        return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c))
            return false;
    return true;
}

// The JSON parser keeps the last of two equal keys of an object: its callback sees every key as it
// is read, so the second one is named by its path instead.
class CDuplicateKeys {
public:
    explicit CDuplicateKeys(std::vector<std::string>& problems) : m_problems(problems) {}

    bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            m_frames.push_back({event == json::parse_event_t::object_start, _ChildPath(), {}, {}, -1});
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!m_frames.empty())
                m_frames.pop_back();
            break;
        case json::parse_event_t::key:
            if (!m_frames.empty() && parsed.is_string()) {
                CFrame& frame = m_frames.back();
                frame.key = parsed.get<std::string>();
                if (!frame.keys.insert(frame.key).second)
                    m_problems.push_back("duplicate key \"" + _machine_Shown(_Join(frame.path, frame.key)) +
                                         "\"");
            }
            break;
        case json::parse_event_t::value:
            _ChildPath(); // counts the element of a list
            break;
        }
        return true;
    }

private:
    struct CFrame {
        bool isObject;
        std::string path;
        std::set<std::string> keys;
        std::string key;
        long index;
    };

    static std::string _Join(const std::string& path, const std::string& key) {
        return path.empty() ? key : path + "." + key;
    }

    // The path of the value that begins now inside the innermost object or list.
    std::string _ChildPath() {
        if (m_frames.empty())
            return "";
        CFrame& parent = m_frames.back();
        if (parent.isObject)
            return _Join(parent.path, parent.key);
        return parent.path + "[" + std::to_string(++parent.index) + "]";
    }

    std::vector<std::string>& m_problems;
    std::vector<CFrame> m_frames;
};

// One JSON object of the file: reads its keys by name and, once done, reports those nobody read.
class CJsonObject {
public:
    CJsonObject(const json& value, std::string path, std::vector<std::string>& problems)
        : m_value(value), m_path(std::move(path)), m_problems(problems) {
        if (!m_value.is_object())
            Problem(m_path.empty() ? "the file is not a JSON object" : m_path + ": expected an object");
    }
    CJsonObject(const CJsonObject&) = delete;
    CJsonObject& operator=(const CJsonObject&) = delete;
    ~CJsonObject() { _ReportUnknownKeys(); }

    // The value of a key when the object has it (null counts as missing); marks the key known.
    const json* Find(const char* key) {
        m_known.insert(key);
        if (!m_value.is_object())
            return nullptr;
        auto it = m_value.find(key);
        return it == m_value.end() || it->is_null() ? nullptr : &*it;
    }

    std::string PathOf(const std::string& key) const { return m_path.empty() ? key : m_path + "." + key; }

    template <typename T> void Read(const char* key, T& out) {
        if (const json* value = Find(key))
            _Convert(*value, PathOf(key), out);
    }

    // Calls read(element, path) for each element of an array-valued key.
    template <typename F> void ReadArray(const char* key, F read) {
        const json* value = Find(key);
        if (!value)
            return;
        if (!value->is_array()) {
            Problem(PathOf(key) + ": expected a list");
            return;
        }
        for (size_t i = 0; i < value->size(); ++i)
            read((*value)[i], PathOf(key) + "[" + std::to_string(i) + "]");
    }

    void Problem(const std::string& text) { m_problems.push_back(text); }

private:
    void _Convert(const json& value, const std::string& path, bool& out) {
        if (value.is_boolean())
            out = value.get<bool>();
        else
            Problem(path + ": expected true or false");
    }
    void _Convert(const json& value, const std::string& path, std::string& out) {
        if (!value.is_string()) {
            Problem(path + ": expected a text");
            return;
        }
        const std::string text = value.get<std::string>();
        if (const std::string problem = _machine_TextProblem(path, text); !problem.empty())
            Problem(path + ": " + problem);
        else
            out = text;
    }
    void _Convert(const json& value, const std::string& path, std::vector<std::string>& out) {
        if (!value.is_array()) {
            Problem(path + ": expected a list of texts");
            return;
        }
        out.clear();
        for (const json& element : value) {
            if (!element.is_string()) {
                Problem(path + ": expected a list of texts");
                return;
            }
            const std::string text = element.get<std::string>();
            if (const std::string problem = _machine_TextProblem(path, text); !problem.empty()) {
                Problem(path + ": " + problem);
                return;
            }
            out.push_back(text);
        }
    }
    template <typename T>
    requires std::is_integral_v<T>
    void _Convert(const json& value, const std::string& path, T& out) {
        using Limits = std::numeric_limits<T>;
        bool fits = false;
        if (value.is_number_unsigned()) {
            fits = value.get<unsigned long long>() <= static_cast<unsigned long long>(Limits::max());
        } else if (value.is_number_integer()) {
            const long long number = value.get<long long>();
            fits = number >= static_cast<long long>(Limits::min()) &&
                   (number < 0 || static_cast<unsigned long long>(number) <=
                                      static_cast<unsigned long long>(Limits::max()));
        }
        if (fits)
            out = value.get<T>();
        else
            Problem(path + ": expected a whole number from " + std::to_string(Limits::min()) + " to " +
                    std::to_string(Limits::max()));
    }

    void _ReportUnknownKeys() {
        if (!m_value.is_object())
            return;
        for (auto it = m_value.begin(); it != m_value.end(); ++it) {
            if (m_known.count(it.key()))
                continue;
            std::string text = "unknown key \"" + _machine_Shown(PathOf(it.key())) + "\"";
            // The table of platform/MACHINE.md names nested keys with dots; the file nests objects.
            const size_t dot = it.key().find('.');
            if (dot != std::string::npos)
                text += " (a dotted name stands for nested objects: write {\"" +
                        _machine_Shown(it.key().substr(0, dot)) + "\": {\"" +
                        _machine_Shown(it.key().substr(dot + 1)) + "\": ...}})";
            Problem(text);
        }
    }

    const json& m_value;
    std::string m_path;
    std::vector<std::string>& m_problems;
    std::set<std::string> m_known;
};

void _machine_ReadWindows(CJsonObject& file, MachineDescription& d, std::vector<std::string>& problems) {
    if (const json* value = file.Find("windows")) {
        CJsonObject w(*value, "windows", problems);
        w.Read("major", d.windowsMajor);
        w.Read("minor", d.windowsMinor);
        w.Read("build", d.windowsBuild);
        w.Read("servicePack", d.servicePack);
        w.Read("edition", d.edition);
        w.Read("productType", d.productType);
    }
    file.Read("is64Bit", d.is64Bit);
    file.Read("computerName", d.computerName);
    file.Read("language", d.language);
    if (const json* value = file.Find("memory")) {
        CJsonObject memory(*value, "memory", problems);
        memory.Read("totalBytes", d.totalMemoryBytes);
    }
}

void _machine_ReadUser(CJsonObject& file, MachineDescription& d, std::vector<std::string>& problems) {
    if (const json* value = file.Find("user")) {
        CJsonObject u(*value, "user", problems);
        u.Read("name", d.user.name);
        u.Read("sid", d.user.sid);
        u.Read("administrator", d.user.administrator);
        u.Read("elevated", d.user.elevated);
        u.Read("uac", d.user.uac);
    }
    // A listed set of sessions replaces the default one.
    if (const json* value = file.Find("sessions"); value && value->is_array())
        d.sessions.clear();
    file.ReadArray("sessions", [&](const json& entry, const std::string& path) {
        CJsonObject s(entry, path, problems);
        MachineSession session;
        s.Read("id", session.id);
        s.Read("state", session.state);
        s.Read("winStation", session.winStation);
        s.Read("user", session.user);
        s.Read("environmentFault", session.environmentFault);
        d.sessions.push_back(session);
    });
}

// A drive the machine has: C:, the host's Z: or one whose "drive_<letter>" folder is below the root.
// A fault or a device on another drive would never be met, and nothing would say why.
std::string _machine_DriveProblem(const std::string& rootHostPath, char driveLetter) {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(driveLetter)));
    std::error_code ec;
    if (letter == 'c' || letter == 'z' ||
        std::filesystem::is_directory(rootHostPath + "/drive_" + letter, ec))
        return "";
    return std::string("the machine has no drive ") + static_cast<char>(std::toupper(letter)) +
           ": (no folder drive_" + letter + " below the root)";
}

bool _machine_IsDriveName(const std::string& text) {
    return text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
}

// A full disk's folder lies on a drive of the machine; a path without a drive is on C:.
std::string _machine_FolderProblem(const std::string& rootHostPath, const std::string& folder) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (folder.empty() || (separator(folder[0]) && !(folder.size() > 1 && separator(folder[1]))))
        return "";
    if (!_machine_IsDriveName(folder.substr(0, 2)) || (folder.size() > 2 && !separator(folder[2])))
        return "\"" + folder + "\" is no folder with a drive (C:\\...)";
    return _machine_DriveProblem(rootHostPath, folder[0]);
}

void _machine_ReadAnswersAndFaults(CJsonObject& file, MachineDescription& d, const std::string& rootHostPath,
                                   std::vector<std::string>& problems) {
    file.ReadArray("messageBoxAnswers", [&](const json& entry, const std::string& path) {
        CJsonObject a(entry, path, problems);
        MessageBoxAnswer answer;
        a.Read("textContains", answer.textContains);
        a.Read("captionContains", answer.captionContains);
        a.Read("answer", answer.answer);
        d.messageBoxAnswers.push_back(answer);
    });
    if (const json* value = file.Find("faults")) {
        CJsonObject faults(*value, "faults", problems);
        faults.Read("wsaStartup", d.faultWsaStartup);
        faults.Read("eventLog", d.faultEventLog);
        if (const json* disk = faults.Find("diskFull")) {
            CJsonObject full(*disk, faults.PathOf("diskFull"), problems);
            d.faultDiskFull = true;
            full.Read("afterBytes", d.faultDiskFullAfterBytes);
            full.Read("folder", d.faultDiskFullFolder);
            if (const std::string problem = _machine_FolderProblem(rootHostPath, d.faultDiskFullFolder);
                !problem.empty())
                full.Problem(full.PathOf("folder") + ": " + problem);
        }
        faults.Read("killAt", d.faultKillAt);
        faults.Read("systemRestore", d.faultSystemRestore);
        faults.Read("moveFails", d.faultMoveFails);
        for (const std::string& file : d.faultMoveFails)
            if (const std::string problem =
                    file.empty() ? "\"\" is no file" : _machine_FolderProblem(rootHostPath, file);
                !problem.empty())
                faults.Problem(faults.PathOf("moveFails") + ": " + problem);
        faults.ReadArray("readFails", [&](const json& entry, const std::string& path) {
            CJsonObject place(entry, path, problems);
            MachineReadFault fault;
            const size_t known = problems.size();
            place.Read("file", fault.file);
            // A text already refused is not named twice.
            if (const std::string problem =
                    fault.file.empty() ? "\"\" is no file" : _machine_FolderProblem(rootHostPath, fault.file);
                !problem.empty() && problems.size() == known)
                place.Problem(place.PathOf("file") + ": " + problem);
            place.Read("at", fault.at);
            d.faultReadFails.push_back(fault);
        });
        if (!d.faultSystemRestore.empty() && d.faultSystemRestore != "begin" && d.faultSystemRestore != "end")
            faults.Problem(faults.PathOf("systemRestore") + ": expected \"begin\" or \"end\"");
        if (!d.faultKillAt.empty() && d.faultKillAt != "start" && d.faultKillAt != "filecopy" &&
            d.faultKillAt != "maintenancecopy")
            faults.Problem(faults.PathOf("killAt") +
                           ": expected \"start\", \"filecopy\" or \"maintenancecopy\"");
    }
    file.Read("refusedServiceChanges", d.refusedServiceChanges);
    file.Read("readyServices", d.readyServices);
    file.Read("guiScript", d.guiScript);
    file.Read("systemRestore", d.systemRestore);
    file.Read("hostWritable", d.hostWritable);
    file.Read("deviceTimeoutMs", d.deviceTimeoutMs);
    if (file.Find("dosDevices"))
        d.dosDevices.clear();
    file.ReadArray("dosDevices", [&](const json& entry, const std::string& path) {
        CJsonObject device(entry, path, problems);
        MachineDosDevice dos;
        device.Read("name", dos.name);
        device.Read("target", dos.target);
        // A drive's device name ("D:") names a drive the machine has.
        if (_machine_IsDriveName(dos.name))
            if (const std::string problem = _machine_DriveProblem(rootHostPath, dos.name[0]);
                !problem.empty())
                device.Problem(device.PathOf("name") + ": " + problem);
        d.dosDevices.push_back(dos);
    });
    file.ReadArray("trustedFiles", [&](const json& entry, const std::string& path) {
        CJsonObject t(entry, path, problems);
        MachineTrustedFile trusted;
        t.Read("sha256", trusted.sha256);
        t.Read("signer", trusted.signer);
        t.Read("sha256Signed", trusted.sha256Signed);
        t.Read("thumbprint", trusted.thumbprint);
        // A digest that is not one would trust no file, and nothing would say why.
        if (!_machine_IsHex(trusted.sha256, 64))
            t.Problem(t.PathOf("sha256") + ": expected 64 hexadecimal digits");
        if (!trusted.thumbprint.empty() && !_machine_IsHex(trusted.thumbprint, 40))
            t.Problem(t.PathOf("thumbprint") + ": expected 40 hexadecimal digits or \"\"");
        d.trustedFiles.push_back(trusted);
    });
}

void _machine_ReadNetwork(CJsonObject& file, MachineDescription& d, std::vector<std::string>& problems) {
    file.ReadArray("hostNames", [&](const json& entry, const std::string& path) {
        CJsonObject h(entry, path, problems);
        MachineHostName host;
        h.Read("name", host.name);
        h.Read("addresses", host.addresses);
        for (const auto& address : host.addresses)
            if (!IsLoopbackAddressText(address))
                h.Problem(path + ".addresses: \"" + address + "\" is no loopback address");
        d.hostNames.push_back(host);
    });
    // A listed set of adapters replaces the default loopback adapter.
    if (const json* value = file.Find("networkAdapters"); value && value->is_array())
        d.networkAdapters.clear();
    file.ReadArray("networkAdapters", [&](const json& entry, const std::string& path) {
        CJsonObject a(entry, path, problems);
        MachineNetworkAdapter adapter;
        a.Read("name", adapter.name);
        a.Read("description", adapter.description);
        a.Read("physical", adapter.physical);
        a.Read("up", adapter.up);
        a.Read("addresses", adapter.addresses);
        d.networkAdapters.push_back(adapter);
    });
    file.Read("trustedRootCertificates", d.trustedRootCertificates);
    file.ReadArray("loopbackPorts", [&](const json& entry, const std::string& path) {
        CJsonObject f(entry, path, problems);
        MachinePortForward forward;
        f.Read("port", forward.port);
        f.Read("to", forward.to);
        d.loopbackPorts.push_back(forward);
    });
    file.Read("dnsServer", d.dnsServer);
    file.Read("dnsTimeoutMs", d.dnsTimeoutMs);
    if (!d.dnsServer.empty() && !IsLoopbackAddressText(d.dnsServer.substr(0, d.dnsServer.rfind(':'))))
        file.Problem("dnsServer: \"" + d.dnsServer + "\" is no loopback address and port");
}

} // namespace

MachineDescription LoadMachineDescription(const std::string& rootHostPath,
                                          std::vector<std::string>* problems) {
    MachineDescription d;
    std::vector<std::string> found;
    const std::string path = rootHostPath + "/machine.json";
    std::ifstream in(path);
    // Only a missing file means the defaults: one that is there but cannot be read (no descriptors
    // left, no permission) is a problem, never a machine that silently trusts nothing.
    std::error_code ec;
    if (!in && std::filesystem::exists(path, ec))
        found.push_back("the file cannot be read");
    if (in) {
        const json j = json::parse(in, CDuplicateKeys(found), false);
        if (j.is_discarded()) {
            found.push_back("the file is not valid JSON");
        } else {
            CJsonObject file(j, "", found);
            _machine_ReadWindows(file, d, found);
            _machine_ReadUser(file, d, found);
            _machine_ReadAnswersAndFaults(file, d, rootHostPath, found);
            _machine_ReadNetwork(file, d, found);
        }
    }
    if (problems)
        *problems = std::move(found);
    return d;
}

} // namespace jxplat
