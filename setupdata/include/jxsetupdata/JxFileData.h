// The data of one file record: a file row of the setup definition, a file inside the mounted
// packages or a file on disk. Shared by the definition loaders and the file actions; the record's
// behaviour (copy modes, overwrite decision) lives with JxFile.
#pragma once

#include <string>

#include "jxsetupdata/JxRowText.h"
#include "jxsetupdata/JxSharedText.h"
#include "jxsetupdata/JxSideBlock.h"

namespace JxSetup::Data {

// The texts of prerequisites, shortcuts, searches, stopped processes, restarts and renames: a file
// row that sets none of them has no block of them at all (see JxFileData::Rare).
struct JxFileRareTexts {
    JxRowText altmvexpath;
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

// Every text field is named after the attribute it is read from and holds that attribute's text
// unexpanded; a user expands property references when it uses a field. "true" in a flag field is
// compared ignoring case by the code that reads it. The fields that an ordinary file row often
// leaves empty are JxRowText, a pointer each instead of a string; those that nearly every row
// leaves empty (prerequisites, shortcuts, searches, stopped processes ...) lie in one side block
// that a row without them does not have: a record is held once per row and list.
struct JxFileData {
    JxRowText m_FullPath; // absolute path of the file the record describes (none on a definition row)
    std::u16string name;
    // The texts that most rows repeat are shared between the rows that hold the same one.
    JxSharedText featurename;
    JxSharedText componentid;
    JxRowText resource;
    JxSharedText copymode;
    JxRowText is64bit;
    JxRowText featurecheck;
    JxRowText sha;
    JxRowText size;
    JxRowText version;         // file metadata and the record builders only
    JxRowText lastwritetime;   // file metadata and the record builders only
    JxRowText language;        // file metadata and the file actions only
    JxRowText fullsize;        // file metadata only: the size in bytes ("size" is kilobytes)
    JxRowText crc;             // file lists of updates only
    bool m_bInPackage = false; // the record describes a file inside the mounted packages
    JxRowText targetdir;
    JxRowText condition;

    // The rarely-set texts: read through Rare() (empty texts while no block was made), changed
    // through EditRare(), which makes the block. A record is held once per row and list, and most
    // rows set none of them.
    const JxFileRareTexts& Rare() const { return m_Rare.Get(); }
    JxFileRareTexts& EditRare() { return m_Rare.Edit(); }
    // Sets one rare text; an empty text makes no block.
    void SetRare(JxRowText JxFileRareTexts::*field, std::u16string text) {
        if (!text.empty() || m_Rare.HasBlock())
            m_Rare.Edit().*field = std::move(text);
    }

private:
    JxSideBlock<JxFileRareTexts> m_Rare;
};

} // namespace JxSetup::Data
