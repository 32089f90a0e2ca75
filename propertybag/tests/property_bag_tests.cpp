#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <functional>
#include <thread>
#include <vector>

#include "jxpropertybag/CStreamOnMemory.h"
#include "jxpropertybag/DriverConnection.h"
#include "jxpropertybag/MhvIoctl.h"
#include "jxplat/text.h"
#include "jxpropertybag/PropertyBag.h"
#include "jxtest/driver_double.h"
#include "process_bag.h"

namespace {

std::string Trace() {
    return jxtest::ReadHostFile(jxplat::MachinePath("trace.log"));
}

// An object that only counts its references.
struct CCountedObject final : IUnknown {
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    ULONG Release() override { return static_cast<ULONG>(--references); }
    LONG references = 1;
};

class PropertyBags : public ::testing::Test {
protected:
    std::shared_ptr<CMHProcessBag> OwnProcess(CFileManager& manager) { return bagtest::OwnProcess(manager); }

    jxtest::TempMachineRoot m_Root;
};

TEST_F(PropertyBags, ValuesAreReadIntoTheCacheAndEveryBagIsReleased) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    {
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(true, false));
        std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
        ASSERT_TRUE(process);
        EXPECT_EQ(process->GetName(), u"notepad.exe") << "named by its Win32 path";
        EXPECT_EQ(process->GetPathProperty(), u"C:\\Windows\\notepad.exe");
        EXPECT_EQ(process->GetStringProperty(), u"\\Device\\HarddiskVolume2\\Windows\\notepad.exe");
        const std::string before = jxtest::CDriverDouble::Status();
        EXPECT_EQ(process->GetStringProperty(), u"\\Device\\HarddiskVolume2\\Windows\\notepad.exe");
        EXPECT_EQ(jxtest::CDriverDouble::Status(), before) << "a cached key sends no request";

        ULONGLONG ids[2] = {};
        std::thread other([&] { ids[1] = process->GetId(); });
        ids[0] = process->GetId();
        other.join();
        EXPECT_EQ(ids[0], 0x1122334455667788ull);
        EXPECT_EQ(ids[1], ids[0]);

        // A text in three chunks, a blob into an empty VARIANT and a GUID.
        VARIANT value;
        VariantInit(&value);
        ASSERT_TRUE(process->GetProperty(u"LongText", value));
        ASSERT_EQ(value.vt, VT_BSTR);
        EXPECT_EQ(SysStringLen(value.bstrVal), 10000u);
        EXPECT_EQ(value.bstrVal[4999], u'x');
        EXPECT_EQ(value.bstrVal[5000], u'y');
        VariantClear(&value);
        ASSERT_TRUE(process->GetProperty(u"Blob", value));
        ASSERT_EQ(value.vt, VT_UNKNOWN);
        IStream* stream = nullptr;
        ASSERT_EQ(value.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)), S_OK);
        STATSTG stat = {};
        stream->Stat(&stat, STATFLAG_NONAME);
        EXPECT_EQ(stat.cbSize.QuadPart, 8u);
        stream->Release();
        VariantClear(&value);
        ASSERT_TRUE(process->GetProperty(u"Clsid", value));
        ASSERT_EQ(value.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(value.bstrVal), u"{25369D14-6CC3-43B6-9E0F-992D32E76895}");
        VariantClear(&value);

        // A child bag travels through the VARIANT as an object.
        ASSERT_TRUE(process->GetProperty(u"Child", value));
        ASSERT_EQ(value.vt, VT_DISPATCH);
        VARIANT self;
        VariantInit(&self);
        ASSERT_EQ(
            value.pdispVal->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &self, nullptr, nullptr),
            S_OK);
        EXPECT_EQ(self.vt, VT_BYREF | VT_VOID);
        EXPECT_NE((*static_cast<std::shared_ptr<CMHPropertyBag>*>(self.byref))->BagId(), 0u);
        // It keeps one value put to it (member 1) and lets it go with itself; the bag is no value.
        CCountedObject kept;
        VARIANT put;
        VariantInit(&put);
        put.vt = VT_UNKNOWN;
        put.punkVal = &kept;
        DISPPARAMS parameters = {&put, nullptr, 1, 0};
        EXPECT_EQ(value.pdispVal->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYPUT, &parameters, nullptr, nullptr,
                                         nullptr),
                  E_ACCESSDENIED);
        ASSERT_EQ(value.pdispVal->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &parameters, nullptr, nullptr,
                                         nullptr),
                  S_OK);
        EXPECT_EQ(kept.references, 2);
        VariantClear(&value);
        EXPECT_EQ(kept.references, 1) << "the wrapper's copy of the value went with it";

        bool found = true;
        EXPECT_EQ(process->GetTextProperty(u"Missing", &found), u"");
        EXPECT_FALSE(found);
        found = true;
        EXPECT_EQ(process->GetTextProperty(u"Blob", &found), u"") << "a stream is no text";
        EXPECT_FALSE(found);
        std::shared_ptr<CMHPropertyBag> child;
        EXPECT_FALSE(process->GetBagProperty(u"LongText", child)) << "a text is no bag";
        EXPECT_FALSE(child);
        EXPECT_TRUE(process->GetBagProperty(u"Child", child));
        EXPECT_TRUE(child);
        child.reset();
        found = true;
        EXPECT_FALSE(process->GetBoolProperty(u"Missing", &found));
        EXPECT_FALSE(found) << "a missing flag is not found, never a found false";
        EXPECT_FALSE(process->GetBoolProperty(u"#__IsTrusted__", &found));
        EXPECT_TRUE(found);
        EXPECT_GT(jxtest::CDriverDouble::OpenBags(), 0);
    }
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
    EXPECT_EQ(DriverConnectionRegistry::Instance().LiveConnections(), 0);
}

// The object that carries a child bag answers member 0 (the bag) and member 1 (the one value put to
// it, once there is one) to a read of either kind; a put needs exactly one value; anything else is
// no member. It is an IUnknown and an IDispatch, nothing more.
TEST_F(PropertyBags, AChildBagsObjectAnswersItsTwoMembers) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(true, false));
    std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
    ASSERT_TRUE(process);
    VARIANT child;
    VariantInit(&child);
    ASSERT_TRUE(process->GetProperty(u"Child", child));
    ASSERT_EQ(child.vt, VT_DISPATCH);
    IDispatch* object = child.pdispVal;
    auto invoke = [&](DISPID member, WORD flags, DISPPARAMS* parameters, VARIANT* result) {
        return object->Invoke(member, IID_NULL, 0, flags, parameters, result, nullptr, nullptr);
    };
    VARIANT result;
    VariantInit(&result);
    VARIANT first;
    VariantInit(&first);
    first.vt = VT_UI4;
    first.ulVal = 7;
    VARIANT two[2] = {first, first};
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    DISPPARAMS pair = {two, nullptr, 2, 0};
    DISPPARAMS one = {&first, nullptr, 1, 0};
    const struct {
        const char* what;
        DISPID member;
        WORD flags;
        DISPPARAMS* parameters;
        bool withResult;
        HRESULT hr;
        VARTYPE vt; // of the result
    } calls[] = {
        {"value before any put", 1, DISPATCH_PROPERTYGET, nullptr, true, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
        {"bag as a method", 0, DISPATCH_METHOD, nullptr, true, S_OK, VT_BYREF | VT_VOID},
        {"bag without a result", 0, DISPATCH_PROPERTYGET, nullptr, false, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
        {"put of no value", 1, DISPATCH_PROPERTYPUT, &none, true, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
        {"put of two values", 1, DISPATCH_PROPERTYPUT, &pair, true, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
        {"put without parameters", 1, DISPATCH_PROPERTYPUT, nullptr, true, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
        {"bag by reference", 0, DISPATCH_PROPERTYPUTREF, &one, true, E_ACCESSDENIED, VT_EMPTY},
        {"value still unset", 1, DISPATCH_METHOD, nullptr, true, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
        {"value by reference", 1, DISPATCH_PROPERTYPUTREF, &one, true, S_OK, VT_EMPTY},
        {"value", 1, DISPATCH_PROPERTYGET, nullptr, true, S_OK, VT_BYREF | VT_VARIANT},
        {"value without a result", 1, DISPATCH_METHOD, nullptr, false, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
        {"another member", 2, DISPATCH_PROPERTYGET, nullptr, true, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
        {"another member put", 2, DISPATCH_PROPERTYPUT, &one, true, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
    };
    for (const auto& c : calls) {
        VariantInit(&result);
        EXPECT_EQ(invoke(c.member, c.flags, c.parameters, c.withResult ? &result : nullptr), c.hr) << c.what;
        EXPECT_EQ(result.vt, c.vt) << c.what;
    }
    // The value read back is the stored copy, and a second put replaces it.
    ASSERT_EQ(invoke(1, DISPATCH_PROPERTYGET, nullptr, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BYREF | VT_VARIANT);
    EXPECT_EQ(result.pvarVal->vt, VT_UI4);
    EXPECT_EQ(result.pvarVal->ulVal, 7u);
    first.ulVal = 8;
    ASSERT_EQ(invoke(1, DISPATCH_PROPERTYPUT, &one, nullptr), S_OK);
    EXPECT_EQ(result.pvarVal->ulVal, 8u);

    const struct {
        const char* what;
        REFIID iid;
        HRESULT hr;
    } interfaces[] = {{"unknown", IID_IUnknown, S_OK},
                      {"dispatch", IID_IDispatch, S_OK},
                      {"stream", IID_IStream, E_NOINTERFACE}};
    for (const auto& i : interfaces) {
        void* got = reinterpret_cast<void*>(1);
        EXPECT_EQ(object->QueryInterface(i.iid, &got), i.hr) << i.what;
        EXPECT_EQ(got == object, i.hr == S_OK) << i.what;
        if (got == object)
            object->Release();
    }
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // A reference taken through the interface keeps the object after the VARIANT lets go of it.
    void* held = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IDispatch, &held), S_OK);
    VariantClear(&child);
    EXPECT_EQ(invoke(1, DISPATCH_PROPERTYGET, nullptr, &result), S_OK);
    EXPECT_EQ(result.pvarVal->ulVal, 8u);
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(PropertyBags, ReleasingABagOfADroppedConnectionSendsNothing) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    std::shared_ptr<CMHProcessBag> process;
    {
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        process = OwnProcess(manager);
        ASSERT_TRUE(process);
    }
    const std::string before = jxtest::CDriverDouble::Status();
    process->Release();
    EXPECT_EQ(process->BagId(), 0u);
    EXPECT_EQ(jxtest::CDriverDouble::Status(), before);
    EXPECT_EQ(process->GetStringProperty(), u"") << "a bag without its connection answers nothing";
}

const GUID kProtectedBag = {0x0B1C2D3E, 0x4F50, 0x6172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};

// A process that the driver does not trust is denied a bag; the retry connects, asks for trust and
// is then served, without a debugger line.
TEST_F(PropertyBags, AccessDeniedIsRetriedAfterTrustIsGranted) {
    jxplat::MachineDescription machine;
    machine.user.administrator = false;
    machine.user.elevated = false;
    m_Root.Describe(machine);
    jxtest::CDriverDouble driver({"--deny-untrusted"});
    ASSERT_TRUE(driver.Ready());
    {
        CProcessManager manager(IsCurrentUserAdmin());
        ASSERT_TRUE(manager.Connect(false, false));
        std::shared_ptr<CMHPropertyBag> bag;
        EXPECT_TRUE(manager.GetBagByName(kProtectedBag, bag));
        EXPECT_NE(jxtest::CDriverDouble::Status().find("trusted=1"), std::string::npos);
    }
    EXPECT_EQ(Trace().find("DeviceIoControl("), std::string::npos) << Trace();
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0) << jxtest::CDriverDouble::Status();
}

// Moving a bag into a holder that has one releases the held bag in the driver and takes the moved
// bag's id, unique id and cached values in place of its own; the source is left empty.
TEST_F(PropertyBags, MovingABagIntoAHeldOneReleasesTheHeldOne) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    std::shared_ptr<CMHProcessBag> source = OwnProcess(manager), target = OwnProcess(manager);
    ASSERT_TRUE(source && target);
    auto store = [](CMHPropertyBag& bag, const char16_t* key) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = 1;
        bag.StoreCachedValue(CHashKey(key), value);
    };
    store(*source, u"FromSource");
    store(*target, u"FromTarget");
    source->SetUniqueIdFromSnapshot(77);
    const ULONGLONG id = source->BagId();
    const CMHProcessBag* object = target.get();
    const int open = jxtest::CDriverDouble::OpenBags();
    CMHPropertyBag::MoveTo(*source, target);
    EXPECT_EQ(target.get(), object) << "the holder's object is used again";
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), open - 1) << "the held bag was released";
    EXPECT_EQ(target->BagId(), id);
    EXPECT_EQ(target->GetId(), 77u);
    EXPECT_EQ(source->BagId(), 0u);
    const std::string before = jxtest::CDriverDouble::Status();
    VARIANT value;
    VariantInit(&value);
    EXPECT_TRUE(target->GetCachedValue(CHashKey(u"FromSource"), value));
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(jxtest::CDriverDouble::Status(), before) << "answered from the moved cache";
    EXPECT_FALSE(target->GetCachedValue(CHashKey(u"FromTarget"), value)) << "the held cache went";
    EXPECT_FALSE(source->GetCachedValue(CHashKey(u"FromSource"), value)) << "the source is empty";
}

// A request the driver refuses as invalid, or for a thing it does not have, fails with the driver's
// error and writes no debugger line: those are answers, not faults.
TEST_F(PropertyBags, ARefusedOrUnknownRequestWritesNoDebuggerLine) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    const struct {
        const char* what;
        DWORD code;
        DWORD error;
    } cases[] = {
        {"a code the driver does not serve", IOCTL_MHV_ENABLE_TICKET_QUEUE, ERROR_INVALID_PARAMETER},
        {"a release of a bag the driver does not have", IOCTL_MHV_RELEASE_PROPERTYBAG,
         ERROR_INVALID_PARAMETER},
        {"an open of a bag the driver does not have", IOCTL_MHV_GET_PROPERTYBAG, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        BYTE request[kMhvBagOpenSize] = {0xED, 0x5E}; // an unknown id or GUID
        const DWORD size = c.code == IOCTL_MHV_GET_PROPERTYBAG ? kMhvBagOpenSize : 8;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(MhvDeviceIoControl(manager.GetDeviceHandle(), c.code, request, size, request, size))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(Trace().find("DeviceIoControl("), std::string::npos) << Trace();
}

// An administrator's retry is granted at once; the driver denies again and the request fails with
// one debugger line.
TEST_F(PropertyBags, ASecondDenialWritesOneDebuggerLine) {
    jxtest::CDriverDouble driver({"--deny-untrusted"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    std::shared_ptr<CMHPropertyBag> bag;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(manager.GetBagByName(kProtectedBag, bag));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED))
        << "the driver's error outlives the debugger line";
    const std::string trace = Trace();
    EXPECT_NE(trace.find("DeviceIoControl("), std::string::npos) << trace;
    EXPECT_NE(trace.find("IOCTL_MHV_GET_PROPERTYBAG)"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("DeviceIoControl("), trace.rfind("DeviceIoControl(")) << "one line";
}

// A driver that stops answering fails its request at the device time-out, and the handle with
// it: later requests fail at once. Nothing waits for the time-out to pass: the device's clock stands
// still until the double holds the request it will not answer, and from then on each look at it
// finds a minute more.
TEST_F(PropertyBags, ASilentDriverFailsAtTheDeviceTimeout) {
    jxtest::CDriverDouble driver({"--silent-after", "1"});
    ASSERT_TRUE(driver.Ready());
    jxtest::CSilentDriverClock clock(2);
    CProcessManager manager(true);
    EXPECT_TRUE(manager.Connect(false, false)) << "the bag was read; only its release went unanswered";
    const std::string trace = Trace();
    EXPECT_NE(
        trace.find("IOCTL_MHV_RELEASE_PROPERTYBAG) failed with The semaphore timeout period has expired "
                   "(121)\n"),
        std::string::npos)
        << "ERROR_SEM_TIMEOUT: " << trace;
    std::shared_ptr<CMHProcessList> list;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(manager.GetDriverBag(list));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE)) << "the caller sees the broken handle";
    const std::string after = Trace();
    const size_t next = after.find("IOCTL_MHV_GET_PROPERTYBAG) failed with");
    ASSERT_NE(next, std::string::npos) << after;
    EXPECT_EQ(after.substr(next, after.find('\n', next) - next).rfind("(31)"),
              after.find('\n', next) - next - 4)
        << "ERROR_GEN_FAILURE at once, no second time-out: " << after;
}

TEST_F(PropertyBags, ADriverThatDiesMidAnswerFailsTheConnection) {
    jxtest::CDriverDouble driver({"--die-after", "0"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    EXPECT_FALSE(manager.Connect(false, false));
    driver.AwaitEnd();
    EXPECT_EQ(manager.GetDeviceHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(DriverConnectionRegistry::Instance().LiveConnections(), 0);
}

// A whole answer, a chunk of a longer one, or the last chunk after a whole one, whose count lies
// beyond the bytes sent.
TEST_F(PropertyBags, MalformedAnswersOfTheDriverFailCleanly) {
    for (const char* option : {"--bad-answers", "--bad-chunks", "--bad-last-chunk"}) {
        SCOPED_TRACE(option);
        jxtest::CDriverDouble driver({option});
        ASSERT_TRUE(driver.Ready());
        {
            CProcessManager manager(true);
            ASSERT_TRUE(manager.Connect(false, false));
            std::shared_ptr<CMHProcessList> list;
            ASSERT_TRUE(manager.GetDriverBag(list));
            std::shared_ptr<CMHPropertyBag> item;
            EXPECT_FALSE(list->GetBagProperty(u"#__GetItemByID__", item, GetCurrentProcessId()));
            EXPECT_EQ(item, nullptr);
            VARIANT value;
            VariantInit(&value);
            EXPECT_FALSE(list->GetProperty(u"Count", value));
            EXPECT_EQ(value.vt, VT_EMPTY);
        }
        EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), 0);
    }
}

// The answer decoder on its own: short buffers, wrong types, huge sizes, counts
// beyond the buffer.
TEST(ValueAnswers, DecoderRefusesMalformedAnswers) {
    struct Case {
        const char* what;
        DWORD type;
        DWORD count;
        size_t bufferSize;
        size_t returned;
        bool ok;
        VARTYPE vt;
    } cases[] = {
        {"text", VT_BSTR, 8, 200, 108, true, VT_BSTR},
        {"count beyond what was returned", VT_BSTR, 9, 200, 108, false, VT_EMPTY},
        {"huge count", VT_BSTR, 0xFFFFFFF0, 200, 200, false, VT_EMPTY},
        {"answer shorter than its header", VT_BSTR, 0, 200, 50, false, VT_EMPTY},
        {"buffer below the header", VT_I4, 0, 60, 60, false, VT_EMPTY},
        {"nothing returned", VT_I4, 0, 200, 0, false, VT_EMPTY},
        {"32-bit value", VT_I4, 0, 200, 8, true, VT_I4},
        {"64-bit value cut short", VT_UI8, 0, 200, 40, false, VT_EMPTY},
        {"GUID of 15 bytes", VT_CLSID, 15, 200, 115, false, VT_EMPTY},
        {"object pointer", VT_UNKNOWN, 0, 200, 200, false, VT_EMPTY},
        {"8-byte float: the 32-bit word", VT_R8, 0, 200, 200, true, VT_R8},
        {"null", VT_NULL, 0, 200, 8, true, VT_NULL},
        {"date", VT_DATE, 0, 200, 8, true, VT_DATE},
        {"file time", VT_FILETIME, 0, 200, 8, true, VT_FILETIME},
        {"currency", VT_CY, 0, 200, 8, true, VT_CY},
        {"text pointer (VT_LPWSTR)", 31, 0, 200, 200, false, VT_EMPTY},
        {"record (VT_RECORD)", 36, 0, 200, 200, false, VT_EMPTY},
        {"array", VT_ARRAY | VT_I4, 0, 200, 200, false, VT_EMPTY},
        {"by reference", VT_BYREF | VT_VARIANT, 0, 200, 200, false, VT_EMPTY},
        {"decimal", VT_DECIMAL, 0, 200, 200, false, VT_EMPTY},
        {"returned beyond the buffer", VT_BSTR, 100, 200, 100000, true, VT_BSTR},
        {"empty", VT_EMPTY, 0, 200, 4, true, VT_EMPTY},
        {"empty, fewer than 4 bytes returned", VT_EMPTY, 0, 200, 3, false, VT_EMPTY},
        {"boolean", VT_BOOL, 0, 200, 8, true, VT_BOOL},
        {"boolean cut short", VT_BOOL, 0, 200, 7, false, VT_EMPTY},
        {"64-bit value", VT_UI8, 0, 200, 72, true, VT_UI8},
        {"64-bit value one byte short", VT_I8, 0, 200, 71, false, VT_EMPTY},
        {"GUID", VT_CLSID, 16, 200, 116, true, VT_BSTR},
        {"blob", VT_BLOB, 8, 200, 108, true, VT_UNKNOWN},
        {"blob count beyond what was returned", VT_BLOB, 9, 200, 108, false, VT_EMPTY},
        {"blob answer shorter than its header", VT_BLOB, 0, 200, 99, false, VT_EMPTY},
        {"GUID answer shorter than its header", VT_CLSID, 16, 200, 99, false, VT_EMPTY},
        {"32-bit value cut short", VT_I4, 0, 200, 7, false, VT_EMPTY},
        {"signed byte", VT_I1, 0, 200, 8, true, VT_I1},
        {"byte", VT_UI1, 0, 200, 8, true, VT_UI1},
        {"short", VT_I2, 0, 200, 8, true, VT_I2},
        {"unsigned short", VT_UI2, 0, 200, 8, true, VT_UI2},
        {"unsigned word", VT_UI4, 0, 200, 8, true, VT_UI4},
        {"int", VT_INT, 0, 200, 8, true, VT_INT},
        {"unsigned int", VT_UINT, 0, 200, 8, true, VT_UINT},
        {"error", VT_ERROR, 0, 200, 8, true, VT_ERROR},
        {"result", VT_HRESULT, 0, 200, 8, true, VT_HRESULT},
        {"void", VT_VOID, 0, 200, 8, true, VT_VOID},
        {"4-byte float", VT_R4, 0, 200, 8, true, VT_R4},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> answer(c.bufferSize, 0);
        std::memcpy(answer.data(), &c.type, 4);
        if (c.bufferSize >= 100)
            std::memcpy(answer.data() + 96, &c.count, 4);
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(DecodeValueAnswer(answer.data(), answer.size(), c.returned, nullptr, 0, value), c.ok)
            << c.what;
        EXPECT_EQ(value.vt, c.vt) << c.what;
        VariantClear(&value);
    }
    // A gathered text or blob longer than a 32-bit count can hold is refused, never cut to the low
    // bits of its length (8 GiB of text would be 0 characters, then copied whole).
    const struct {
        DWORD type;
        size_t gathered;
    } tooLong[] = {
        {VT_BSTR, size_t{1} << 32}, {VT_BSTR, size_t{1} << 33}, {VT_BSTR, (size_t{1} << 33) + 2},
        {VT_BSTR, ~size_t{0}},      {VT_BLOB, size_t{1} << 32}, {VT_BLOB, (size_t{1} << 33) + 4},
    };
    for (const auto& c : tooLong) {
        std::vector<BYTE> answer(100, 0);
        std::memcpy(answer.data(), &c.type, 4);
        VARIANT value;
        VariantInit(&value);
        EXPECT_FALSE(
            DecodeValueAnswer(answer.data(), answer.size(), answer.size(), answer.data(), c.gathered, value))
            << c.type << " of " << c.gathered << " bytes";
        EXPECT_EQ(value.vt, VT_EMPTY) << c.type << " of " << c.gathered << " bytes";
    }
    // A 64-bit type that comes as a 32-bit word has it in its low half and zero above, whatever the
    // VARIANT held before.
    std::vector<BYTE> wide(108, 0xEE);
    const DWORD dateType = VT_DATE, word = 0x12345678;
    std::memcpy(wide.data(), &dateType, 4);
    std::memcpy(wide.data() + 4, &word, 4);
    VARIANT date;
    VariantInit(&date);
    date.vt = VT_UI8;
    date.ullVal = ~0ull;
    ASSERT_TRUE(DecodeValueAnswer(wide.data(), wide.size(), wide.size(), nullptr, 0, date));
    EXPECT_EQ(date.vt, VT_DATE);
    EXPECT_EQ(date.ullVal, 0x12345678ull);
    // A blob goes into an empty VARIANT or a stream, nowhere else.
    std::vector<BYTE> blob(104, 0);
    const DWORD blobType = VT_BLOB, four = 4;
    std::memcpy(blob.data(), &blobType, 4);
    std::memcpy(blob.data() + 96, &four, 4);
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    EXPECT_FALSE(DecodeValueAnswer(blob.data(), blob.size(), blob.size(), nullptr, 0, number));
    VARIANT nothing;
    VariantInit(&nothing);
    nothing.vt = VT_UNKNOWN;
    EXPECT_FALSE(DecodeValueAnswer(blob.data(), blob.size(), blob.size(), nullptr, 0, nothing))
        << "an object holder without its object";
    // A stream held as an object of either kind takes it.
    for (const VARTYPE holder : {VARTYPE{VT_UNKNOWN}, VARTYPE{VT_DISPATCH}}) {
        VARIANT into;
        VariantInit(&into);
        auto* stream = new CStreamOnMemory;
        into.vt = holder;
        into.punkVal = static_cast<IStream*>(stream);
        EXPECT_TRUE(DecodeValueAnswer(blob.data(), blob.size(), blob.size(), nullptr, 0, into)) << holder;
        EXPECT_EQ(stream->GetSize(), 4u) << holder;
        VariantClear(&into);
    }
}

// The largest blob a 32-bit count holds (4 GiB - 1 bytes) goes into a stream whole; one byte more
// is refused. The bytes are pages that are never touched, and the stream only counts what it takes.
TEST(ValueAnswers, ABlobOfTheLargest32BitCountIsTaken) {
    struct CCountingStream final : CStreamOnMemory {
        HRESULT Write(const void*, ULONG count, ULONG* written) override {
            taken += count;
            if (written)
                *written = count;
            return S_OK;
        }
        ULONGLONG taken = 0;
    };
    const size_t span = size_t{1} << 32;
    void* pages = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    std::vector<BYTE> answer(100, 0);
    const DWORD blobType = VT_BLOB;
    std::memcpy(answer.data(), &blobType, 4);
    for (const size_t size : {size_t{0xFFFFFFFF}, span}) {
        auto* stream = new CCountingStream;
        VARIANT into;
        VariantInit(&into);
        into.vt = VT_UNKNOWN;
        into.punkVal = static_cast<IStream*>(stream);
        EXPECT_EQ(DecodeValueAnswer(answer.data(), answer.size(), answer.size(),
                                    static_cast<const BYTE*>(pages), size, into),
                  size < span)
            << size;
        EXPECT_EQ(stream->taken, size < span ? size : 0) << size;
        VariantClear(&into);
    }
    munmap(pages, span);
}

// A request without a device, without a name or with a name longer than the largest buffer goes
// nowhere; a request of another kind than a value read, or one without a VARIANT, succeeds on the
// driver's answer and leaves the VARIANT as it was.
TEST_F(PropertyBags, RequestsOutsideTheValueReadAreNotDecoded) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
    ASSERT_TRUE(process);
    const HANDLE device = manager.GetDeviceHandle();
    const std::u16string tooLong((kMhvMaxBuffer - 102) / 2 + 1, u'n');
    const std::u16string longest((kMhvMaxBuffer - 102) / 2, u'n');
    VARIANT value;
    VariantInit(&value);
    const struct {
        const char* what;
        HANDLE device;
        const WCHAR* name;
        DWORD kind;
        VARIANT* value;
        bool ok;
        bool sent;
    } cases[] = {
        {"no device", INVALID_HANDLE_VALUE, u"#__PID__", 0, &value, false, false},
        {"no name", device, nullptr, 0, &value, false, false},
        {"an empty name", device, u"", 0, &value, false, false},
        {"a name beyond the largest buffer", device, tooLong.c_str(), 0, &value, false, false},
        {"the longest name", device, longest.c_str(), 0, &value, false, true},
        {"a value read", device, u"#__PID__", 0, &value, true, true},
        {"another kind", device, u"#__PID__", 1, &value, true, true},
        {"no VARIANT", device, u"#__PID__", 0, nullptr, true, true},
    };
    for (const auto& c : cases) {
        VariantClear(&value);
        value.vt = VT_R8;
        value.dblVal = 2.5;
        const long before = bagtest::Requests();
        EXPECT_EQ(PropertyBagRequestOnHandle(c.device, IOCTL_MHV_GET_PROPERTYBAG_VALUE, process->BagId(),
                                             c.name, c.value, 0, 0, c.kind, 0, false),
                  c.ok)
            << c.what;
        EXPECT_EQ(bagtest::Requests() > before, c.sent) << c.what;
        const bool decoded = c.ok && c.kind == 0 && c.value;
        EXPECT_EQ(value.vt, decoded ? VT_UI4 : VT_R8) << c.what;
    }
}

TEST(ValueAnswers, ControlCodesAreNamed) {
    EXPECT_EQ(GetIoctlName(IOCTL_MHV_RELEASE_PROPERTYBAG), u"IOCTL_MHV_RELEASE_PROPERTYBAG");
    EXPECT_EQ(GetIoctlName(0xA111FFFC), u"0xa111fffc");
}

// The debugger line's text of an error: the system's message without its closing full stop and line
// end, nothing for a code the system has no text for; the buffer the system made is given back.
TEST(ValueAnswers, AnErrorsTextIsTheSystemsMessageAndItsBufferIsGivenBack) {
    const struct {
        DWORD error;
        const char16_t* text;
    } cases[] = {
        {ERROR_ACCESS_DENIED, u"Access is denied"},
        {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified"},
        {0x2A2A2A2A, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatErrorText(c.error), c.text) << c.error;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    return; // the sanitizer's own leak check holds the rest
#endif
#endif
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20000; ++i)
        FormatErrorText(ERROR_ACCESS_DENIED);
    EXPECT_LT(mallinfo2().uordblks, before + 64 * 1024) << "the memory held grew with the calls";
}

TEST(HashKeys, TextsOfOneHashStayTwoKeys) {
    const CHashKey a(u"#__PID__");
    const CHashKey b(u"#__PID__");
    EXPECT_EQ(&a.Text(), &b.Text()) << "interned: one shared text";
    const CHashKey plain(u"ByteLen");
    EXPECT_NE(&plain.Text(), &CHashKey(u"ByteLen").Text());
    EXPECT_EQ(FastTreeCompare(plain, CHashKey(u"ByteLen")), 0);
    EXPECT_NE(FastTreeCompare(CHashKey::Plain(u"first"), CHashKey::Plain(u"second")), 0);
}

} // namespace

namespace {

std::string Requests() {
    return jxtest::ReadHostFile(jxplat::MachinePath("driverdouble.requests"));
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The retry after a denial is not retried itself: when the retry's own connection is denied too,
// its request is not sent again, and the first request fails after one retry.
TEST_F(PropertyBags, TheRetryAfterADenialIsNotRetriedWhenDeniedItself) {
    jxtest::CDriverDouble driver({"--deny-process-list"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    EXPECT_FALSE(manager.Connect(false, false));
    EXPECT_EQ(CountOf(Requests(), "code=0xA1110054"), 2u)
        << "the connection's process list and the retry's, once each\n"
        << Requests();
}

// Eight threads asking a bag for its id at once send one request.
TEST_F(PropertyBags, TheIdIsFetchedOnceHoweverManyThreadsAsk) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    for (int round = 0; round < 10; ++round) {
        std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
        ASSERT_TRUE(process);
        const size_t before = CountOf(Requests(), "name=#__UniqueID__\n");
        std::atomic<int> arrived{0}, wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                ++arrived;
                while (arrived.load() < 8)
                    std::this_thread::yield();
                if (process->GetId() != 0x1122334455667788ull)
                    ++wrong;
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0);
        ASSERT_EQ(CountOf(Requests(), "name=#__UniqueID__\n") - before, 1u) << "round " << round;
    }
}

// The Win32 path and the process name a bag derives on the client side from what the driver has;
// each column is read on a bag of its own, so that one derivation does not feed another.
TEST_F(PropertyBags, PathsAndNamesAreDerivedFromWhatTheDriverHas) {
    jxtest::WriteMachineFile(u"C:\\Tools\\probe.exe");
    const struct {
        const char* what;
        std::vector<std::string> options;
        const char16_t* win32Path; // "#__PathWin32__"; a bag without any path finds none
        const char16_t* queryPath; // "__QueryForWin32Path__"
        const char16_t* name;      // CMHProcessBag::GetName
    } cases[] = {
        {"an NT path", {}, u"C:\\Windows\\notepad.exe", u"C:\\Windows\\notepad.exe", u"notepad.exe"},
        {"the driver's Win32 path",
         {"--value", "#__PathWin32__=8:D:\\Given\\x.exe"},
         u"D:\\Given\\x.exe",
         u"C:\\Windows\\notepad.exe",
         u"notepad.exe"},
        {"the driver's path for the query",
         {"--value", "__QueryForPath__=8:\\??\\C:\\Tools\\probe.exe"},
         u"C:\\Windows\\notepad.exe",
         u"C:\\Tools\\probe.exe",
         u"notepad.exe"},
        {"a folder is named by its whole path",
         {"--value", "#__Path__=8:\\??\\C:\\Tools\\"},
         u"C:\\Tools\\",
         u"C:\\Tools\\",
         u"C:\\Tools\\"},
        {"no path: the driver's name",
         {"--no-value", "#__Path__", "--value", "__Name__=8:svc.exe"},
         u"(not found)",
         u"(not found)",
         u"svc.exe"},
        {"no path and no name: the local system",
         {"--no-value", "#__Path__", "--value", "#__IsLocalSystem__=3:1"},
         u"(not found)",
         u"(not found)",
         u"System"},
        {"no path, no name, not the local system",
         {"--no-value", "#__Path__", "--value", "#__IsLocalSystem__=3:0"},
         u"(not found)",
         u"(not found)",
         u"Unknown"},
    };
    auto cachedText = [](CMHPropertyBag& bag, const char16_t* key) {
        VARIANT value;
        VariantInit(&value);
        std::u16string text;
        if (!bag.GetCachedValue(CHashKey(key), value))
            return std::u16string(u"(not found)");
        if (value.vt == VT_BSTR)
            text = value.bstrVal;
        VariantClear(&value);
        return text;
    };
    for (const auto& c : cases) {
        jxtest::CDriverDouble driver(c.options);
        ASSERT_TRUE(driver.Ready()) << c.what;
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false)) << c.what;
        std::shared_ptr<CMHProcessBag> first = OwnProcess(manager), second = OwnProcess(manager),
                                       third = OwnProcess(manager);
        ASSERT_TRUE(first && second && third) << c.what;
        EXPECT_EQ(cachedText(*first, u"#__PathWin32__"), c.win32Path) << c.what;
        EXPECT_EQ(cachedText(*second, u"__QueryForWin32Path__"), c.queryPath) << c.what;
        EXPECT_EQ(third->GetName(), c.name) << c.what;
        const std::string before = jxtest::CDriverDouble::Status();
        EXPECT_EQ(third->GetName(), c.name) << c.what;
        EXPECT_EQ(jxtest::CDriverDouble::Status(), before) << c.what << ": the name is cached";
        // A value the driver does not have is not found, whatever the paths are.
        VARIANT missing;
        VariantInit(&missing);
        EXPECT_FALSE(first->GetCachedValue(CHashKey(u"#__NoSuchValue__"), missing)) << c.what;
        EXPECT_EQ(missing.vt, VT_EMPTY) << c.what;
    }
}

// A value the driver gives as a number under a key the bag derives a text for is no text: the Win32
// path is converted from the NT path all the same, and the name is derived again on every call.
TEST_F(PropertyBags, ANumberUnderADerivedKeyIsNotReadAsText) {
    const struct {
        std::vector<std::string> options;
        std::function<void(CMHProcessBag&)> check;
    } cases[] = {
        {{"--value", "#__PathWin32__=3:5"},
         [](CMHProcessBag& process) {
             VARIANT number;
             VariantInit(&number);
             ASSERT_TRUE(process.GetCachedValue(CHashKey(u"#__PathWin32__"), number));
             EXPECT_EQ(number.vt, VT_I4);
             EXPECT_EQ(process.GetPathProperty(), u"C:\\Windows\\notepad.exe");
         }},
        {{"--no-value", "#__Path__", "--value", "__Name__=3:5", "--value", "#__IsLocalSystem__=3:1"},
         [](CMHProcessBag& process) {
             EXPECT_EQ(process.GetName(), u"System");
             EXPECT_EQ(process.GetName(), u"System") << "the number kept under the name is not taken";
         }},
    };
    for (const auto& c : cases) {
        jxtest::CDriverDouble driver(c.options);
        ASSERT_TRUE(driver.Ready());
        CProcessManager manager(true);
        ASSERT_TRUE(manager.Connect(false, false));
        std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
        ASSERT_TRUE(process);
        c.check(*process);
    }
}

// A Win32 path that could not be derived (no filter library) answers the NT path and is not kept:
// with the library back, the same bag derives it.
TEST_F(PropertyBags, AFailedPathConversionIsNotKept) {
    jxtest::CDriverDouble driver;
    ASSERT_TRUE(driver.Ready());
    {
        CProcessManager first(true); // its disconnection drops the state of the path conversion
        ASSERT_TRUE(first.Connect(false, false));
    }
    DriverConnectionRegistry::SetFilterLibraryNameForTesting("NoSuchFilterLibrary.dll");
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
    ASSERT_TRUE(process);
    // The same for the cached values of both keys that ask for the Win32 path.
    std::shared_ptr<CMHProcessBag> cached[] = {OwnProcess(manager), OwnProcess(manager)};
    const char16_t* keys[] = {u"#__PathWin32__", u"__QueryForWin32Path__"};
    auto cachedText = [&](int which) {
        VARIANT value;
        VariantInit(&value);
        std::u16string text;
        if (cached[which]->GetCachedValue(CHashKey(keys[which]), value) && value.vt == VT_BSTR)
            text = value.bstrVal;
        VariantClear(&value);
        return text;
    };
    EXPECT_EQ(process->GetPathProperty(), u"\\Device\\HarddiskVolume2\\Windows\\notepad.exe");
    for (int which : {0, 1})
        EXPECT_NE(cachedText(which), u"C:\\Windows\\notepad.exe") << "converted without the library";
    DriverConnectionRegistry::SetFilterLibraryNameForTesting(nullptr);
    EXPECT_EQ(process->GetPathProperty(), u"C:\\Windows\\notepad.exe");
    for (int which : {0, 1})
        EXPECT_EQ(cachedText(which), u"C:\\Windows\\notepad.exe") << "the failed conversion was kept";
}

// A typed getter given a child bag takes its id as the value and releases the child at once. A
// null value converts to neither a flag nor a text: it is not found, and the word the driver sent
// with it is never read as a flag or as a text's address.
TEST_F(PropertyBags, TypedGettersTakeAChildBagAsItsIdAndFindNoNullValue) {
    jxtest::CDriverDouble driver({"--value", "Flag=9:", "--value", "Null=1:305419896"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
    ASSERT_TRUE(process);
    const int open = jxtest::CDriverDouble::OpenBags();
    bool found = false;
    EXPECT_TRUE(process->GetBoolProperty(u"Flag", &found));
    EXPECT_TRUE(found);
    const std::u16string text = process->GetTextProperty(u"Flag", &found);
    EXPECT_TRUE(found);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of(u"0123456789"), std::u16string::npos) << jxtext::Utf16ToUtf8(text);
    EXPECT_EQ(jxtest::CDriverDouble::OpenBags(), open) << "each child was released again";

    found = true;
    EXPECT_FALSE(process->GetBoolProperty(u"Null", &found));
    EXPECT_FALSE(found);
    found = true;
    EXPECT_EQ(process->GetTextProperty(u"Null", &found), u"");
    EXPECT_FALSE(found);
}

// Two texts of one hash are two keys, in the cache and in the table of interned keys.
TEST(HashKeys, ACollisionKeepsBothValues) {
    const CHashKey a(u"k0615346"), b(u"k0060670");
    ASSERT_EQ(a.Hash(), b.Hash()) << "the two texts share their hash";
    const CHashKey c(u"#0615346"), d(u"#0060670");
    ASSERT_EQ(c.Hash(), d.Hash());
    EXPECT_EQ(c.Text(), u"#0615346");
    EXPECT_EQ(d.Text(), u"#0060670") << "the interned key keeps its own text";
    CMHPropertyBag bag(std::weak_ptr<CSmartHandle>(), 0);
    for (const CHashKey* key : {&a, &b, &c, &d}) {
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(key->Text().c_str());
        bag.StoreCachedValue(*key, text);
    }
    for (const CHashKey* key : {&a, &b, &c, &d}) {
        VARIANT value;
        VariantInit(&value);
        ASSERT_TRUE(bag.GetCachedValue(*key, value));
        EXPECT_EQ(std::u16string(value.bstrVal), key->Text());
        VariantClear(&value);
    }
}

// The sizes of the request buffers: the first one by the name and the kind, doubling on
// ERROR_INSUFFICIENT_BUFFER up to the cap, and an index of -1 sent as 0.
TEST_F(PropertyBags, RequestBuffersStartByTheNameAndGrowUpToTheirCap) {
    jxtest::CDriverDouble driver({"--insufficient-below", "20000", "--value", "Small=19:7"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
    ASSERT_TRUE(process);
    auto sizesOf = [](const std::string& name) {
        std::vector<std::string> sizes;
        const std::string log = Requests();
        for (size_t at = log.find(" name=" + name + "\n"); at != std::string::npos;
             at = log.find(" name=" + name + "\n", at + 1)) {
            const size_t line = log.rfind('\n', at) + 1;
            const size_t in = log.find("in=", line) + 3;
            sizes.push_back(log.substr(in, log.find(' ', in) - in));
        }
        return sizes;
    };
    VARIANT value;
    VariantInit(&value);
    ASSERT_TRUE(process->GetProperty(u"Small", value));
    EXPECT_EQ(value.ulVal, 7u);
    EXPECT_EQ(sizesOf("Small"), (std::vector<std::string>{"4096", "8192", "16384", "32768"}));
    const std::u16string longName(2100, u'N');
    EXPECT_FALSE(process->GetProperty(longName.c_str(), value)) << "the double has no such value";
    EXPECT_EQ(sizesOf(std::string(2100, 'N')).front(), "4302");
    // An invoke may not grow: it fails on its first answer.
    EXPECT_FALSE(process->Invoke(0, value, -1));
    EXPECT_EQ(sizesOf("InvokeSync"), (std::vector<std::string>{"4096"}));
    EXPECT_NE(Requests().find("kind=0 index=0 gathered=0 name=InvokeSync\n"), std::string::npos)
        << Requests();
    EXPECT_FALSE(PropertyBagRequest(process->HandleReference(), IOCTL_MHV_INVOKE_PROPERTYBAG,
                                    process->BagId(), u"InvokeAsync", nullptr, 0, 0, 1, 7, false));
    EXPECT_EQ(sizesOf("InvokeAsync"), (std::vector<std::string>{"124"}));
    EXPECT_NE(Requests().find("kind=1 index=7 gathered=0 name=InvokeAsync\n"), std::string::npos)
        << Requests();
    VariantClear(&value);
}

// A driver that keeps asking for a larger buffer is given at most the cap.
TEST_F(PropertyBags, GrowingStopsAtTheCap) {
    jxtest::CDriverDouble driver({"--insufficient-below", "100000000"});
    ASSERT_TRUE(driver.Ready());
    CProcessManager manager(true);
    ASSERT_TRUE(manager.Connect(false, false));
    std::shared_ptr<CMHProcessBag> process = OwnProcess(manager);
    ASSERT_TRUE(process);
    VARIANT value;
    VariantInit(&value);
    EXPECT_FALSE(process->GetProperty(u"Huge", value));
    const std::string log = Requests();
    EXPECT_EQ(CountOf(log, "name=Huge\n"), 13u) << "4 KiB doubled up to 16 MiB";
    EXPECT_NE(log.find("in=16777216 "), std::string::npos);
    EXPECT_EQ(log.find("in=33554432 "), std::string::npos);
}

} // namespace
