// The data of one file record: a file row of the setup definition, a file inside the mounted
// packages or a file on disk. Shared by the definition loaders and the file actions; the record's
// behaviour (copy modes, overwrite decision) lives with JxFile.
#pragma once

#include <string>

#include "jxsetupdata/JxRowText.h"

namespace JxSetup::Data {

// Every text field is named after the attribute it is read from and holds that attribute's text
// unexpanded; a user expands property references when it uses a field. "true" in a flag field is
// compared ignoring case by the code that reads it. The fields that an ordinary file row leaves
// empty (those of prerequisites, shortcuts, searches, stopped processes ...) are JxRowText: a
// record is held once per row and list, and each such field then costs a pointer, not a string.
struct JxFileData {
    JxRowText m_FullPath; // absolute path of the file the record describes (none on a definition row)
    std::u16string name;
    std::u16string featurename;
    std::u16string componentid;
    JxRowText resource;
    std::u16string copymode;
    JxRowText is64bit;
    JxRowText featurecheck;
    JxRowText altmvexpath;
    JxRowText sha;
    JxRowText size;
    JxRowText version;         // file metadata and the record builders only
    JxRowText lastwritetime;   // file metadata and the record builders only
    JxRowText language;        // file metadata and the file actions only
    JxRowText fullsize;        // file metadata only: the size in bytes ("size" is kilobytes)
    JxRowText crc;             // file lists of updates only
    bool m_bInPackage = false; // the record describes a file inside the mounted packages
    JxRowText start;
    JxRowText startcondition;
    JxRowText installallcontainedlanguages;
    JxRowText ignorerebootrequest;
    JxRowText forcerebootrequest;
    JxRowText renameiflocked;
    JxRowText renameexistentfile;
    JxRowText renameexistentfileto;
    JxRowText isstopable;
    JxRowText stopprocess;
    JxRowText stopprocessdescriptor;
    JxRowText isprerequisite;
    JxRowText prerequisitearg;
    JxRowText prqrebootcode;
    JxRowText prqtimeout;
    JxRowText prqactiontext;
    JxRowText prqrequiresreboot;
    JxRowText prq64bit;
    JxRowText prqcmd;
    JxRowText prqcancelonfail;
    JxRowText prqerrorcode;
    JxRowText prqerrormessage;
    JxRowText prqshowoverview;
    JxRowText prqoverviewcondition;
    JxRowText prqoverviewmessage;
    JxRowText checkremotewarning;
    JxRowText remotewarningcondition;
    JxRowText remotewarningcomponent;
    JxRowText targetdir;
    JxRowText condition;
    JxRowText scfile;
    JxRowText scname;
    JxRowText sctarget;
    JxRowText scdescription;
    JxRowText sciconpath;
    JxRowText sciconindex;
    JxRowText appid;
    JxRowText syssearchfile;
    JxRowText syssearchfound;
    JxRowText syssearchversion;
    JxRowText reconfigxml;
    JxRowText reconfigxmlcondition;
};

} // namespace JxSetup::Data
