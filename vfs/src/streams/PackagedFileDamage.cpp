/*
 * Builds a message naming the damaged file's full path, its package ("?" when it has none), its
 * carrier's name (empty when there is none) and the offset of its data. Reporting logs that
 * message as an error, then sets the thread's last error to ERROR_CRC.
 */
#include "jxvfs/PackagedFileDamage.h"

#include "jxplat/text.h"
#include "jxsetupdata/JxLog.h"
#include "jxvfs/InternalPackage.h"
#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/container/CPkgAccessor.h"

std::u16string DescribePackagedFileDamage(const InternalPackageFile& file, const WCHAR* what) {
    const std::shared_ptr<InternalPackage> package = file.GetOwningPackage();
    const std::u16string name = package ? package->GetName() : std::u16string(u"?");
    const CPkgAccessor* carrier = file.GetCarrier();
    const std::u16string carrierName = carrier ? carrier->GetName() : std::u16string();
    // what is placed at the end of the sentence, after the data offset.
    return jxtext::Format(u"The content of %s in package %s (%s, data at offset %I64u) %s.",
                          file.GetFullPath(false).c_str(), name.c_str(), carrierName.c_str(),
                          file.GetDataPosition(), what);
}

void ReportPackagedFileDamage(const InternalPackageFile& file, const WCHAR* context, const WCHAR* what) {
    const std::u16string text = DescribePackagedFileDamage(file, what);
    // The log call keeps the last error; it is set afterwards all the same, for the caller.
    JxSetup::Data::Instance()->Log(JxSetup::Data::LP_ERROR, u"lib", context, u"%s", text.c_str());
    SetLastError(ERROR_CRC);
}
