// A minimal VST 3 host for the Windows plug-in DLL, run under Wine. It talks
// to the DLL through the VST 3 interfaces only, checks what a host sees of
// the plug-in and prints one PASS/FAIL line per check.
//
//   tarnell-probe.exe <TARNELL.vst3>                  identity, audio, state,
//                                                      damaged states and long blocks,
//                                                      the bypass in saved states,
//                                                      hostile host calls,
//                                                      threads, unloading
//   tarnell-probe.exe <TARNELL.vst3> --editor <bmp>   opens the editor in a
//                                                      window, saves a screenshot
//
// Exit code 0 when every check passed, and only then a last line
// "all probe checks passed".

#include <windows.h>

// This file defines the interface identifiers of the headers below.
#define INIT_CLASS_IID
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include "Signals.h"
#include "Vst3HostCalls.h"
#include "Vst3HostCases.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Steinberg;

namespace
{
// Failed checks over the whole run. main turns this count into the exit code and the last line, so
// every check has to go through check().
int failures = 0;

// Prints one line per check. The detail is added only to a failing line that has one, so a failure
// reads like "FAIL two classes: 3" and a pass never shows it. The flush puts each line out at
// once, so the output up to that point is already written if a later call ends the process.
void check (bool ok, const std::string& what, const std::string& detail = {})
{
    std::printf ("%s %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), (ok || detail.empty()) ? "" : ": ", ok ? "" : detail.c_str());
    std::fflush (stdout);

    if (! ok)
        ++failures;
}

//==============================================================================
// Expected identity.
const char* const componentIdText = "ABCDEF019182FAEB426B7A71547A726E";
const char* const controllerIdText = "ABCDEF011234ABCD426B7A71547A726E";
// The expected ids as raw bytes, compared with memcmp against the cid fields the factory fills in.
// The text forms above are compared with what idText prints for the same fields.
const unsigned char componentIdBytes[16] = { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 0x42, 0x6B, 0x7A, 0x71, 0x54, 0x7A, 0x72, 0x6E };
const unsigned char controllerIdBytes[16] = { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 0x42, 0x6B, 0x7A, 0x71, 0x54, 0x7A, 0x72, 0x6E };
// checkAudio compares the component's getLatencySamples against this after setupProcessing at 48
// kHz, with MODE at 0.
constexpr int32 latencyAt48k = 4096;

// Turns a 16-byte id into the text FUID prints for it. The zeroed 64-character buffer leaves room
// for that text and its terminator.
std::string idText (const TUID id)
{
    char8 text[64] = {};
    FUID::fromTUID (id).toString (text);
    return text;
}

// The text fills the start of a fixed-width field and zeros fill the rest.
template <typename Char>
bool fieldIs (const Char* field, size_t width, const char* text)
{
    // Example: width 4 and text "Fx" pass only for the field 'F', 'x', 0, 0. Any byte left over
    // from the 0x55 fill that callers put in first fails the check.
    const auto length = std::strlen (text);

    // Text as long as the field or longer is refused, because it would leave no terminating zero
    // in the field.
    if (length >= width)
        return false;

    for (size_t i = 0; i < width; ++i)
        if (field[i] != (i < length ? (Char) (unsigned char) text[i] : Char (0)))
            return false;

    return true;
}

// Keeps the low byte of each UTF-16 unit. This is enough for the ASCII parameter titles and for
// the detail text of failures, but it is not a real conversion.
std::string narrow (const char16* text)
{
    std::string result;

    for (; *text != 0; ++text)
        result += (char) *text;

    return result;
}

//==============================================================================
// Host-side objects. They live for the whole run, so reference counts are not
// tracked.
template <typename Interface>
class HostObject : public Interface
{
public:
    // Answers only for FUnknown and for the one interface the object implements. Every other query
    // gets kNoInterface with *obj set to null, which is what a plug-in probing the host for more
    // interfaces expects.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Interface::iid))
        {
            *obj = static_cast<Interface*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The counts are constant and nothing is ever deleted. Each host object outlives every
    // reference the plug-in can hold, so the plug-in's addRef/release pairs have nothing to
    // manage.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class HostApplication : public HostObject<Vst::IHostApplication>
{
public:
    // Fills all 128 units with zeros first and then copies the ASCII name one unit per byte. The
    // result is always terminated.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "tarnell-probe";
        std::fill (name, name + 128, char16 (0));
        std::copy (text, text + std::strlen (text), name);
        return kResultOk;
    }

    // Refuses to create any host object, so the plug-in gets no host-made objects such as messages
    // through this host.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

// Accepts every edit and restart request and ignores it. The checks read parameter values from the
// controller, not from this handler.
class ComponentHandler : public HostObject<Vst::IComponentHandler>
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
};

using Vst3HostCases::MemoryStream;

using Vst3HostCases::ParameterChanges;

//==============================================================================
template <typename Interface>
Interface* queryAs (FUnknown* object)
{
    // Null-safe. It returns null both for a null object and for a refused query. A non-null result
    // comes from queryInterface, so the caller releases it, as checkAudio and destroyInstance do.
    void* result = nullptr;

    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;

    return static_cast<Interface*> (result);
}

// Handle of the loaded DLL and its three entry points. The pointers stay null when the export is
// missing.
struct Module
{
    using BoolEntry = bool (*)();
    using FactoryEntry = IPluginFactory*(PLUGIN_API*) ();

    HMODULE handle = nullptr;
    BoolEntry initDll = nullptr;
    BoolEntry exitDll = nullptr;
    FactoryEntry getPluginFactory = nullptr;
};

// Loads the library, resolves the entry points by name, checks that the ordinals point at the same
// functions, and calls InitDll. It returns false, before anything is called, when the load fails
// or any entry point is missing.
bool loadModule (const char* path, Module& module)
{
    module.handle = LoadLibraryA (path);
    check (module.handle != nullptr, "LoadLibrary", std::to_string (GetLastError()));

    if (module.handle == nullptr)
        return false;

    // GetProcAddress gives a generic FARPROC. The pass through void* turns it into the entry
    // point's own pointer type.
    module.initDll = reinterpret_cast<Module::BoolEntry> (reinterpret_cast<void*> (GetProcAddress (module.handle, "InitDll")));
    module.exitDll = reinterpret_cast<Module::BoolEntry> (reinterpret_cast<void*> (GetProcAddress (module.handle, "ExitDll")));
    module.getPluginFactory = reinterpret_cast<Module::FactoryEntry> (reinterpret_cast<void*> (GetProcAddress (module.handle, "GetPluginFactory")));
    check (module.initDll != nullptr && module.exitDll != nullptr && module.getPluginFactory != nullptr, "the three entry points are exported by name");

    // MAKEINTRESOURCEA puts the ordinal where the name would go, so GetProcAddress looks the
    // export up by number.
    const auto byOrdinal = [&] (int ordinal)
    { return reinterpret_cast<void*> (GetProcAddress (module.handle, MAKEINTRESOURCEA (ordinal))); };
    // Each ordinal must resolve to the same address as the export by name. A missing ordinal gives
    // null and fails the check.
    check (byOrdinal (1) == reinterpret_cast<void*> (module.exitDll) && byOrdinal (2) == reinterpret_cast<void*> (module.getPluginFactory)
               && byOrdinal (3) == reinterpret_cast<void*> (module.initDll),
           "ordinals 1 ExitDll, 2 GetPluginFactory, 3 InitDll");

    // Stops before any call through a null entry point. main then exits with 1.
    if (module.initDll == nullptr || module.exitDll == nullptr || module.getPluginFactory == nullptr)
        return false;

    // A false result from InitDll is reported, but loading still counts as done, so the remaining
    // checks run.
    check (module.initDll(), "InitDll returns true");
    return true;
}

void unloadModule (Module& module)
{
    // ExitDll has to run while the code is still mapped, so it comes before FreeLibrary. After
    // FreeLibrary, module.exitDll serves only as an address for ParkedThread::finish.
    check (module.exitDll(), "ExitDll returns true");
    FreeLibrary (module.handle);
}

//==============================================================================
// What Windows itself shows of the library: its version resource.
void checkVersionInfo (const char* path)
{
    // The size is 0 when the file has no version resource. The vector is then empty, the check
    // fails and the function returns before any query.
    std::vector<char> block (GetFileVersionInfoSizeA (path, nullptr));
    check (! block.empty() && GetFileVersionInfoA (path, 0, (DWORD) block.size(), block.data()), "Windows reads the version information");

    if (block.empty())
        return;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query "\\" yields the fixed block. Each MS/LS word pair holds two 16-bit parts,
    // high then low, so 0x00010000 with LS 0 reads as 1.0.0.0.
    check (VerQueryValueA (block.data(), "\\", reinterpret_cast<void**> (&fixed), &length) && fixed != nullptr
               && fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0 && fixed->dwProductVersionMS == 0x00010000
               && fixed->dwProductVersionLS == 0,
           "file and product version 1.0.0.0");

    // Each key must be present in the string table with exactly this text. The detail of a failure
    // shows the found value or "missing".
    for (const auto& [key, expected] : { std::pair<const char*, const char*> { "CompanyName", "Brenkel" },
                                         { "FileDescription", "TARNELL" },
                                         { "FileVersion", "1.0.0" },
                                         { "ProductName", "TARNELL" },
                                         { "ProductVersion", "1.0.0" } })
    {
        char* value = nullptr;
        // Path of one string value in the version resource's string table for the translation
        // named in the path.
        const auto query = std::string ("\\StringFileInfo\\040904E4\\") + key;
        const auto found = VerQueryValueA (block.data(), query.c_str(), reinterpret_cast<void**> (&value), &length) && value != nullptr;
        check (found && std::strcmp (value, expected) == 0, std::string (key) + " \"" + expected + "\"", found ? value : "missing");
    }
}

//==============================================================================
void checkFactory (IPluginFactory* factory)
{
    // The 0x55 fill makes any byte the factory leaves unwritten show up. fieldIs then finds it
    // where zero padding should be.
    PFactoryInfo info;
    std::memset (static_cast<void*> (&info), 0x55, sizeof (info));
    check (factory->getFactoryInfo (&info) == kResultOk, "getFactoryInfo");
    check (fieldIs (info.vendor, PFactoryInfo::kNameSize, "Brenkel"), "factory vendor \"Brenkel\"", info.vendor);
    // An empty expected text means the whole field must be zeros.
    check (fieldIs (info.url, PFactoryInfo::kURLSize, "") && fieldIs (info.email, PFactoryInfo::kEmailSize, ""), "factory url and email empty");
    check (info.flags == PFactoryInfo::kUnicode, "factory flags 16 (kUnicode)", std::to_string (info.flags));
    // A null destination must be refused with kInvalidArgument.
    check (factory->getFactoryInfo (nullptr) == kInvalidArgument, "getFactoryInfo (nullptr) is refused");

    // The detail calls countClasses again, so a failure prints the count the factory reports.
    check (factory->countClasses() == 2, "two classes", std::to_string (factory->countClasses()));

    auto* factory2 = queryAs<IPluginFactory2> (factory);
    auto* factory3 = queryAs<IPluginFactory3> (factory);
    check (factory2 != nullptr && factory3 != nullptr, "factory has IPluginFactory2 and IPluginFactory3");

    // Without exactly two classes and both newer factory interfaces, the per-class checks below
    // would index or call past what exists, so they are skipped.
    if (factory->countClasses() != 2 || factory2 == nullptr || factory3 == nullptr)
        return;

    struct Expected
    {
        const unsigned char* id;
        const char* idText;
        const char* category;
    };
    // Class index 0 must be the audio component and index 1 the controller, with these ids and
    // categories.
    const Expected expected[] = { { componentIdBytes, componentIdText, "Audio Module Class" },
                                  { controllerIdBytes, controllerIdText, "Component Controller Class" } };

    for (int32 i = 0; i < 2; ++i)
    {
        const auto& e = expected[i];
        // Prefix for the check names, such as "class 1: ".
        const auto at = "class " + std::to_string (i) + ": ";

        PClassInfo c1;
        std::memset (static_cast<void*> (&c1), 0x55, sizeof (c1));
        check (factory->getClassInfo (i, &c1) == kResultOk, at + "getClassInfo");
        // The byte comparison and the text comparison below test the same cid. The detail prints
        // the text form of the bytes that were found.
        check (std::memcmp (c1.cid, e.id, 16) == 0, at + "PClassInfo cid bytes", idText (c1.cid));
        check (idText (c1.cid) == e.idText, at + "class id " + e.idText, idText (c1.cid));
        // kManyInstances is the largest int32, which the name of the check spells out.
        check (c1.cardinality == PClassInfo::kManyInstances, at + "PClassInfo cardinality 0x7FFFFFFF");
        check (fieldIs (c1.category, PClassInfo::kCategorySize, e.category), at + "PClassInfo category \"" + e.category + "\"", c1.category);
        check (fieldIs (c1.name, PClassInfo::kNameSize, "TARNELL"), at + "PClassInfo name \"TARNELL\"", c1.name);

        // The class is read again through each newer interface. Each copy must agree with the
        // first on id, cardinality, category and name, and adds its own fields.
        PClassInfo2 c2;
        std::memset (static_cast<void*> (&c2), 0x55, sizeof (c2));
        check (factory2->getClassInfo2 (i, &c2) == kResultOk, at + "getClassInfo2");
        check (std::memcmp (c2.cid, e.id, 16) == 0 && c2.cardinality == PClassInfo::kManyInstances
                   && fieldIs (c2.category, PClassInfo::kCategorySize, e.category) && fieldIs (c2.name, PClassInfo::kNameSize, "TARNELL"),
               at + "PClassInfo2 cid, cardinality, category, name");
        check (c2.classFlags == 0, at + "PClassInfo2 classFlags 0", std::to_string (c2.classFlags));
        check (fieldIs (c2.subCategories, PClassInfo2::kSubCategoriesSize, "Fx"), at + "PClassInfo2 subCategories \"Fx\"", c2.subCategories);
        check (fieldIs (c2.vendor, PClassInfo2::kVendorSize, "Brenkel"), at + "PClassInfo2 vendor \"Brenkel\"", c2.vendor);
        check (fieldIs (c2.version, PClassInfo2::kVersionSize, "1.0.0"), at + "PClassInfo2 version \"1.0.0\"", c2.version);
        check (fieldIs (c2.sdkVersion, PClassInfo2::kVersionSize, "VST 3.8.0"), at + "PClassInfo2 sdkVersion \"VST 3.8.0\"", c2.sdkVersion);

        // Here fieldIs runs with char16. Each UTF-16 unit is compared with the widened ASCII byte
        // and the padding must be zero units. narrow is used only for the detail text.
        PClassInfoW cw;
        std::memset (static_cast<void*> (&cw), 0x55, sizeof (cw));
        check (factory3->getClassInfoUnicode (i, &cw) == kResultOk, at + "getClassInfoUnicode");
        check (std::memcmp (cw.cid, e.id, 16) == 0 && cw.cardinality == PClassInfo::kManyInstances
                   && fieldIs (cw.category, PClassInfo::kCategorySize, e.category) && cw.classFlags == 0
                   && fieldIs (cw.subCategories, PClassInfo2::kSubCategoriesSize, "Fx"),
               at + "PClassInfoW cid, cardinality, category, classFlags, subCategories");
        check (fieldIs (cw.name, PClassInfo::kNameSize, "TARNELL"), at + "PClassInfoW name u\"TARNELL\"", narrow (cw.name));
        check (fieldIs (cw.vendor, PClassInfo2::kVendorSize, "Brenkel"), at + "PClassInfoW vendor u\"Brenkel\"", narrow (cw.vendor));
        check (fieldIs (cw.version, PClassInfo2::kVersionSize, "1.0.0"), at + "PClassInfoW version u\"1.0.0\"", narrow (cw.version));
        check (fieldIs (cw.sdkVersion, PClassInfo2::kVersionSize, "VST 3.8.0"), at + "PClassInfoW sdkVersion u\"VST 3.8.0\"", narrow (cw.sdkVersion));
    }

    // Each of the three class queries must refuse a null destination.
    check (factory->getClassInfo (0, nullptr) == kInvalidArgument && factory2->getClassInfo2 (0, nullptr) == kInvalidArgument
               && factory3->getClassInfoUnicode (0, nullptr) == kInvalidArgument,
           "class queries refuse a null destination");

    // Gives back the references queryAs took. The factory itself is released by main.
    factory2->release();
    factory3->release();

    void* object = nullptr;
    const TUID noInterface = {};
    // Both calls must fail with kInvalidArgument: one passes a null class id, the other a valid
    // class with an interface id of all zeros.
    check (factory->createInstance (nullptr, Vst::IComponent::iid, &object) == kInvalidArgument
               && factory->createInstance (reinterpret_cast<FIDString> (componentIdBytes), noInterface, &object) == kInvalidArgument,
           "createInstance refuses a null class id and an all-zero interface id");

    // object is preset to a non-null value, so the check also proves that the factory writes null
    // on failure rather than leaving the output as it was.
    object = reinterpret_cast<void*> (1);
    // An id that matches neither class in the tables above.
    const unsigned char unknownId[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    check (factory->createInstance (reinterpret_cast<FIDString> (unknownId), Vst::IComponent::iid, &object) == kNoInterface && object == nullptr,
           "createInstance of an unknown class gives kNoInterface");
}

//==============================================================================
// One component with its edit controller, connected the way hosts do it.
struct Instance
{
    // Counted references from the factory, released by destroyInstance after terminate.
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    // References from queryAs on the component and the controller. They are set only when both are
    // connection points, and they are released separately.
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;

    // ParamIDs found by title in createInstance. They stay 0 until found, which is why
    // parametersFound guards every use.
    Vst::ParamID direction = 0, semitones = 0, mode = 0;
    // True only when the three titles were counted. checkAudio, checkState and startProcessing do
    // nothing without it.
    bool parametersFound = false;
};

// Shared by every instance of the run. createInstance hands the plug-in their addresses, so they
// must outlive all instances, and being globals, they do.
HostApplication hostApplication;
ComponentHandler componentHandler;

// Builds a component, takes the controller class id it reports, creates and initializes that
// controller, connects the two both ways, and maps the parameter titles to ids. report=false mutes
// only the creation and parameter checks; the initialize and class id checks always run. It
// returns false only when an object could not be created.
bool createInstance (IPluginFactory* factory, Instance& instance, bool report)
{
    void* object = nullptr;
    const auto componentResult = factory->createInstance (reinterpret_cast<FIDString> (componentIdBytes), Vst::IComponent::iid, &object);
    instance.component = static_cast<Vst::IComponent*> (object);

    if (report)
        check (componentResult == kResultOk && instance.component != nullptr, "factory creates the component");

    if (instance.component == nullptr)
        return false;

    // The host application must be passed to initialize before any other call on the component.
    check (instance.component->initialize (&hostApplication) == kResultOk, "component initialize");

    TUID controllerId = {};
    // The detail prints the id the component gave, so a wrong controller class shows in the
    // output.
    check (instance.component->getControllerClassId (controllerId) == kResultOk && std::memcmp (controllerId, controllerIdBytes, 16) == 0,
           "the component names the controller class " + std::string (controllerIdText),
           idText (controllerId));

    object = nullptr;
    // The controller is created from the id the component reported, not from the expected
    // constant, as a host does. A wrong id then also fails creation here.
    const auto controllerResult = factory->createInstance (reinterpret_cast<FIDString> (controllerId), Vst::IEditController::iid, &object);
    instance.controller = static_cast<Vst::IEditController*> (object);

    if (report)
        check (controllerResult == kResultOk && instance.controller != nullptr, "factory creates the edit controller for that id");

    if (instance.controller == nullptr)
        return false;

    check (instance.controller->initialize (&hostApplication) == kResultOk, "controller initialize");
    // Set before the parameters are read, so any edit the controller reports later reaches a
    // handler.
    instance.controller->setComponentHandler (&componentHandler);

    instance.componentPoint = queryAs<Vst::IConnectionPoint> (instance.component);
    instance.controllerPoint = queryAs<Vst::IConnectionPoint> (instance.controller);

    if (instance.componentPoint != nullptr && instance.controllerPoint != nullptr)
    {
        // Connected in both directions. checkState depends on this link, because the controller
        // takes its values from the connected component.
        instance.componentPoint->connect (instance.controllerPoint);
        instance.controllerPoint->connect (instance.componentPoint);
    }
    else
    {
        check (false, "component and controller are connection points");
    }

    const auto count = instance.controller->getParameterCount();
    int found = 0;

    // Parameters whose info can't be read are skipped. An unknown title counts nothing.
    for (int32 i = 0; i < count; ++i)
    {
        Vst::ParameterInfo info {};

        if (instance.controller->getParameterInfo (i, info) != kResultOk)
            continue;

        const auto title = narrow (info.title);

        if (title == "Direction")
            instance.direction = info.id, ++found;
        else if (title == "Semitones")
            instance.semitones = info.id, ++found;
        else if (title == "Mode")
            instance.mode = info.id, ++found;
    }

    // Exactly three titles found. If any is missing, the parameter-based checks that follow leave
    // this instance alone.
    instance.parametersFound = found == 3;

    if (report)
        check (instance.parametersFound, "controller lists Direction, Semitones and Mode");

    return true;
}

// Takes an instance down in the reverse order of createInstance: disconnect, release the
// connection points, then terminate and release the controller before the component. Null members
// are skipped, so it can be called on an instance whose creation failed part way.
void destroyInstance (Instance& instance)
{
    if (instance.componentPoint != nullptr && instance.controllerPoint != nullptr)
    {
        instance.componentPoint->disconnect (instance.controllerPoint);
        instance.controllerPoint->disconnect (instance.componentPoint);
    }

    for (FUnknown* p : { static_cast<FUnknown*> (instance.componentPoint), static_cast<FUnknown*> (instance.controllerPoint) })
        if (p != nullptr)
            p->release();

    if (instance.controller != nullptr)
    {
        instance.controller->terminate();
        instance.controller->release();
    }

    if (instance.component != nullptr)
    {
        instance.component->terminate();
        instance.component->release();
    }

    // Resetting to defaults makes a second call do nothing, so callers may call it on every path.
    instance = {};
}

//==============================================================================
// Frequency of a steady tone from its upward zero crossings, interpolated
// between samples.
double estimateFrequency (const std::vector<float>& x, size_t begin, size_t end, double sampleRate)
{
    // first and last are interpolated crossing positions in samples. crossings counts the upward
    // zero crossings in the range.
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (size_t i = begin + 1; i < end; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation of the crossing. With x[i-1] = -0.2 and x[i] = 0.6 it gives
            // (i-1) + 0.25.
            const double at = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);

            if (crossings == 0)
                first = at;

            last = at;
            ++crossings;
        }
    }

    // crossings-1 whole periods lie between the first and the last crossing. Three crossings at
    // samples 0, 100 and 200 at 48 kHz give 2 * 48000 / 200 = 480 Hz. With fewer than two
    // crossings the result is 0, which fails any tolerance.
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}

// Root mean square of x over [begin, end). The range has to be non-empty.
double rms (const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;

    for (size_t i = begin; i < end; ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (double) (end - begin));
}

// Sets up stereo at 48 kHz in blocks of 512, checks the reported latency, then plays a 440 Hz sine
// shifted up and then down by 12 semitones. It measures the pitch and level of both output
// channels past the latency. Without IAudioProcessor or the three parameters it returns after the
// first check.
void checkAudio (Instance& instance)
{
    constexpr double sampleRate = 48000.0;
    constexpr int32 blockSize = 512;
    constexpr double inputFrequency = 440.0;

    auto* processor = queryAs<Vst::IAudioProcessor> (instance.component);
    check (processor != nullptr, "component has IAudioProcessor");

    if (processor == nullptr || ! instance.parametersFound)
        return;

    Vst::SpeakerArrangement stereo[] = { Vst::SpeakerArr::kStereo };
    // One stereo input bus and one stereo output bus must be accepted as they are, so the result
    // must be kResultTrue.
    check (processor->setBusArrangements (stereo, 1, stereo, 1) == kResultTrue, "stereo in, stereo out accepted");
    instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
    check (processor->setupProcessing (setup) == kResultOk, "setupProcessing at 48 kHz");
    check (instance.component->setActive (true) == kResultOk, "setActive");

    // Read after setActive. The measurement window below starts from this reported value, not from
    // the constant.
    const auto latency = (int32) processor->getLatencySamples();
    check (latency == latencyAt48k, "latency 4096 at 48 kHz in mode 0", std::to_string (latency));
    processor->setProcessing (true);

    // Fixed buffers of one block. The bus structures point into them, and each block's output is
    // copied out before the next process call overwrites it.
    std::vector<float> inL (blockSize), inR (blockSize), outL (blockSize), outR (blockSize);
    float* inPtrs[] = { inL.data(), inR.data() };
    float* outPtrs[] = { outL.data(), outR.data() };
    auto inBus = Vst3HostCases::stereoBus (inPtrs), outBus = Vst3HostCases::stereoBus (outPtrs);

    // Only the sample rate and the project position are set. Everything else in the context stays
    // zero.
    Vst::ProcessContext context {};
    context.sampleRate = sampleRate;

    ParameterChanges noChanges, outputChanges;
    // phase and samplePosition carry over from the first run into the second, so the input sine
    // and the timeline continue without a jump.
    double phase = 0.0;
    int64 samplePosition = 0;
    // Becomes false for good on any failed process call or any non-finite output sample in either
    // run.
    bool allFinite = true;

    // Runs `seconds` of a 440 Hz sine with the given settings, sent as
    // parameter changes with the first block, and returns the left and right
    // output.
    const auto run = [&] (int directionValue, int semitoneValue, double seconds, std::vector<float>& left, std::vector<float>& right)
    {
        ParameterChanges changes;
        // The values are normalised: the semitone count is divided by 12, so 12 semitones is sent
        // as 1.0. MODE is fixed at 0.
        changes.queues = { { instance.direction, (double) directionValue },
                           { instance.semitones, semitoneValue / 12.0 },
                           { instance.mode, 0.0 } };

        // The same normalised values go to the controller, so its view matches what the component
        // receives in the first block.
        for (const auto& q : changes.queues)
            instance.controller->setParamNormalized (q.id, q.value);

        // 1.5 s at 48 kHz is 72000 samples. The loop runs whole blocks, 141 of 512, so 72192
        // samples come out.
        const auto total = (size_t) (seconds * sampleRate);
        left.clear();
        right.clear();

        for (size_t done = 0; done < total; done += (size_t) blockSize)
        {
            for (int32 i = 0; i < blockSize; ++i)
            {
                inL[(size_t) i] = inR[(size_t) i] = (float) (0.5 * std::sin (phase));
                // fmod keeps the phase within one turn, so the sine keeps its precision over long
                // runs.
                phase = std::fmod (phase + 2.0 * M_PI * inputFrequency / sampleRate, 2.0 * M_PI);
            }

            auto data = Vst3HostCases::stereoBlock (inBus, outBus, blockSize);
            // The settings ride only on the first block. Later blocks get an empty change list, so
            // the values stay as set.
            data.inputParameterChanges = done == 0 ? &changes : &noChanges;
            data.outputParameterChanges = &outputChanges;
            context.projectTimeSamples = samplePosition;
            data.processContext = &context;

            if (processor->process (data) != kResultOk)
                allFinite = false;

            samplePosition += blockSize;

            // Once allFinite is false it stays false; the && skips the rest of the tests.
            for (int32 i = 0; i < blockSize; ++i)
                allFinite = allFinite && std::isfinite (outL[(size_t) i]) && std::isfinite (outR[(size_t) i]);

            left.insert (left.end(), outL.begin(), outL.end());
            right.insert (right.end(), outR.begin(), outR.end());
        }
    };

    // direction is the value sent for Direction (1 or 0), and expected is the frequency the
    // shifted 440 Hz tone must have.
    struct Case
    {
        int direction;
        const char* name;
        double expected;
    };

    for (const auto& c : { Case { 1, "+12 semitones: 440 Hz comes out at 880 Hz", 880.0 },
                           Case { 0, "-12 semitones: 440 Hz comes out at 220 Hz", 220.0 } })
    {
        std::vector<float> left, right;
        // Both cases send 12 semitones. Only Direction picks up or down.
        run (c.direction, 12, 1.5, left, right);

        // Past the latency and the first grains, the output is a steady tone.
        const auto begin = (size_t) latency + 8192;
        const auto end = left.size();
        const auto fl = estimateFrequency (left, begin, end, sampleRate);
        const auto fr = estimateFrequency (right, begin, end, sampleRate);
        // The lower RMS of the two channels, so a silent channel fails the level test.
        const auto level = std::min (rms (left, begin, end), rms (right, begin, end));
        char detail[128];
        std::snprintf (detail, sizeof (detail), "left %.1f Hz, right %.1f Hz, rms %.3f", fl, fr, level);
        // Each channel must be within 2 % of the target, which for 880 Hz is 862.4 to 897.6 Hz.
        // The RMS must also be above 0.05 against an input amplitude of 0.5.
        const auto ok = std::abs (fl / c.expected - 1.0) < 0.02 && std::abs (fr / c.expected - 1.0) < 0.02 && level > 0.05;
        check (ok, c.name, detail);

        // Passing cases print their measurements too, on an indented line under the PASS line.
        if (ok)
            std::printf ("     (%s)\n", detail);
    }

    check (allFinite, "process succeeds and the output is finite");

    // Undoes setProcessing and setActive in reverse order, then releases the processor reference
    // from queryAs.
    processor->setProcessing (false);
    instance.component->setActive (false);
    processor->release();
}

// Arguments are normalised values. checkState sends 7/12 for seven semitones.
void setParameters (Instance& instance, double direction, double semitones, double mode)
{
    // The component takes new values through process(); a block of silence
    // carries them.
    auto* processor = queryAs<Vst::IAudioProcessor> (instance.component);
    // Bus arrangements and activation are not set here; the instance keeps what checkAudio left.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 64, 48000.0 };
    processor->setupProcessing (setup);
    instance.component->setActive (true);
    processor->setProcessing (true);

    std::vector<float> l (64), r (64);
    float* ptrs[] = { l.data(), r.data() };
    auto bus = Vst3HostCases::stereoBus (ptrs);
    ParameterChanges changes, outputChanges;
    changes.queues = { { instance.direction, direction }, { instance.semitones, semitones }, { instance.mode, mode } };

    // One stereo bus is used for both input and output. The 64 zeroed samples are silence in, and
    // whatever comes out is not read.
    auto data = Vst3HostCases::stereoBlock (bus, bus, 64);
    data.inputParameterChanges = &changes;
    data.outputParameterChanges = &outputChanges;
    // The result is not checked. checkState judges the effect through the saved state.
    processor->process (data);

    processor->setProcessing (false);
    instance.component->setActive (false);
    processor->release();
}

// Sets Direction 1, Semitones 7 and Mode 1, saves, checks the text of the parameters in the saved
// bytes, and restores them into a fresh instance. It then checks that the new instance saves
// identical bytes and that its controller shows the same normalised values.
void checkState (IPluginFactory* factory, Instance& instance)
{
    if (! instance.parametersFound)
        return;

    setParameters (instance, 1.0, 7.0 / 12.0, 1.0);

    MemoryStream saved;
    check (instance.component->getState (&saved) == kResultOk, "getState");
    // The block must be longer than 9 bytes and begin with that four-byte marker.
    check (saved.bytes.size() > 9 && std::memcmp (saved.bytes.data(), "VC2!", 4) == 0, "state starts with \"VC2!\"");
    const std::string text (saved.bytes.begin(), saved.bytes.end());
    // The saved values appear in plain units: the normalised 7/12 sent above must be stored as
    // 7.0.
    check (text.find ("<PARAM id=\"DIRECTION\" value=\"1.0\"/>") != std::string::npos
               && text.find ("<PARAM id=\"MODE\" value=\"1.0\"/>") != std::string::npos
               && text.find ("<PARAM id=\"SEMITONES\" value=\"7.0\"/>") != std::string::npos,
           "state holds DIRECTION 1, MODE 1, SEMITONES 7");

    Instance restored;

    // The second instance is made with report=false, so its creation checks don't print twice.
    if (! createInstance (factory, restored, false))
        return;

    // Rewinds the stream so that setState reads from the first byte and not from where getState
    // stopped writing.
    saved.position = 0;
    check (restored.component->setState (&saved) == kResultOk, "setState on a new instance");
    // The framework's controller takes the values from its connected component
    // and answers kNotImplemented, so only the values are checked.
    saved.position = 0;
    restored.controller->setComponentState (&saved);

    MemoryStream again;
    restored.component->getState (&again);
    // Byte-for-byte equality, so the restore kept every value and the framework's data, not only
    // the three parameters.
    check (again.bytes == saved.bytes, "the restored instance saves the same bytes");

    // A tolerance of 1e-6 on normalised values allows for rounding of 7/12 on the way through the
    // state.
    const auto nearlyEqual = [] (double a, double b)
    { return std::abs (a - b) < 1.0e-6; };
    // The values are read on the restored controller, which setComponentState and the connection
    // to its component must have updated.
    check (nearlyEqual (restored.controller->getParamNormalized (restored.direction), 1.0)
               && nearlyEqual (restored.controller->getParamNormalized (restored.semitones), 7.0 / 12.0)
               && nearlyEqual (restored.controller->getParamNormalized (restored.mode), 1.0),
           "the controller shows the restored values");

    destroyInstance (restored);
}

//==============================================================================
// What a careless host sends: saved states whose framework trailer states a
// size that does not fit (the processor's block is restored, as without the
// trailer), blocks longer than declared (processed as the declared blocks),
// and blocks of negative length (left alone).
void checkHostileHost (IPluginFactory* factory)
{
    const auto componentClass = reinterpret_cast<FIDString> (componentIdBytes);
    // Reference bytes: what an instance saves after restoring the plain processor state. Every
    // trailer case must give exactly these bytes back.
    const auto expected = Vst3HostCases::savedAfterRestoring (*factory, componentClass, &hostApplication, Vst3HostCases::processorState());
    check (std::string (expected.begin(), expected.end()).find ("<PARAM id=\"SEMITONES\" value=\"7.0\"/>") != std::string::npos,
           "a state of DIRECTION 1, SEMITONES 7, MODE 1 is restored");

    for (const auto& c : Vst3HostCases::trailerCases)
        check (Vst3HostCases::savedAfterRestoring (*factory, componentClass, &hostApplication, Vst3HostCases::stateWithTrailer (c)) == expected,
               std::string ("state trailer ") + c.name + ": the processor's block is restored");

    for (const auto& c : Vst3HostCases::longBlockCases)
    {
        const auto r = Vst3HostCases::runLongBlockCase (*factory, componentClass, &hostApplication, c);
        char detail[128];
        std::snprintf (detail, sizeof (detail), "complete %d, finite %d, same %d, %.1f dB, %.2f cents", (int) r.complete, (int) r.finite, (int) r.sameAsDeclaredBlocks, r.levelDb, r.cents);
        // Level above -12 dB and a shift of 700 ± 1 cents, a fifth up, in addition to the three
        // flags.
        const auto ok = r.complete && r.finite && r.sameAsDeclaredBlocks && r.levelDb > -12.0 && std::abs (r.cents - 700.0) < 1.0;
        check (ok, std::string ("long blocks ") + c.name + ": output as for the declared blocks, a fifth up", detail);

        if (ok)
            std::printf ("     (%s)\n", detail);
    }

    check (Vst3HostCases::negativeLengthsChangeNothing (*factory, componentClass, &hostApplication),
           "blocks of negative length change nothing");
}

//==============================================================================
// Threads that process and end, as a host's render threads and shrinking
// thread pools do: every thread's transform kernels go when it ends, every
// heap of the process stays intact, and a thread alive when the library is
// unloaded ends without a call into the unloaded code.
namespace ThreadCases
{
    // The block size and rate used by every thread case.
    constexpr int32 blockSize = 512;
    constexpr double sampleRate = 48000.0;

    // Every heap of the process validates; the bytes in use, summed over all.
    struct Heaps
    {
        bool valid = true;
        size_t busyBytes = 0;
    };

    Heaps inspectHeaps()
    {
        // GetProcessHeaps with no room returns the count. The eight extra slots allow for heaps
        // created before the second call.
        std::vector<HANDLE> handles (GetProcessHeaps (0, nullptr) + 8);
        // The second call returns how many heaps there are. The list is cut to that number, or to
        // the room there is if more heaps appeared.
        handles.resize (std::min<size_t> (handles.size(), GetProcessHeaps ((DWORD) handles.size(), handles.data())));

        Heaps heaps;

        for (auto heap : handles)
        {
            // A heap that fails validation is not walked; its bytes don't count.
            if (! HeapValidate (heap, 0, nullptr))
            {
                heaps.valid = false;
                continue;
            }

            // Locked so that other threads can't change the heap while it is walked.
            HeapLock (heap);
            PROCESS_HEAP_ENTRY entry {};

            // The zeroed entry makes HeapWalk start at the first entry. Only allocated (busy)
            // entries add their sizes.
            while (HeapWalk (heap, &entry))
                if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
                    heaps.busyBytes += entry.cbData;

            HeapUnlock (heap);
        }

        return heaps;
    }

    // Prepares a new instance for stereo blocks of 512 at 48 kHz and starts processing. On any
    // failure it releases the processor reference and returns null; otherwise the caller must hand
    // the result to stopProcessing.
    Vst::IAudioProcessor* startProcessing (Instance& instance)
    {
        auto* processor = queryAs<Vst::IAudioProcessor> (instance.component);

        if (processor == nullptr)
            return nullptr;

        Vst::SpeakerArrangement stereo[] = { Vst::SpeakerArr::kStereo };
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };

        if (! instance.parametersFound || processor->setBusArrangements (stereo, 1, stereo, 1) != kResultTrue
            || processor->setupProcessing (setup) != kResultOk)
        {
            processor->release();
            return nullptr;
        }

        instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        instance.component->setActive (true);
        processor->setProcessing (true);
        return processor;
    }

    // Counterpart of startProcessing: stops processing, deactivates, and releases the reference
    // startProcessing returned.
    void stopProcessing (Instance& instance, Vst::IAudioProcessor* processor)
    {
        processor->setProcessing (false);
        instance.component->setActive (false);
        processor->release();
    }

    struct Played
    {
        // Left output of all blocks. finite is false for output that isn't finite and for a failed
        // run, which returns an empty Played.
        std::vector<float> left;
        bool finite = false;
    };

    // Blocks of a 440 Hz sine, shifted up; the first block carries the settings.
    Played play (Instance& instance, Vst::IAudioProcessor& processor, double mode, int semitones, int blocks)
    {
        // The whole input is made at once, and each block processes a slice of it in place.
        const auto input = TestSignals::sine (440.0, sampleRate, blocks * blockSize);
        std::vector<float> inL (input), inR (input), outL (input.size()), outR (input.size());
        ParameterChanges settings, none, outputChanges;
        // Direction is always 1 (up). Semitones are normalised by 12 and MODE is passed through as
        // given.
        settings.queues = { { instance.direction, 1.0 }, { instance.semitones, semitones / 12.0 }, { instance.mode, mode } };

        for (int block = 0; block < blocks; ++block)
        {
            // Each block points its buses at its own slice of the whole-length buffers, so nothing
            // has to be copied.
            const auto offset = (size_t) block * (size_t) blockSize;
            float* inputs[] = { inL.data() + offset, inR.data() + offset };
            float* outputs[] = { outL.data() + offset, outR.data() + offset };
            auto inBus = Vst3HostCases::stereoBus (inputs), outBus = Vst3HostCases::stereoBus (outputs);
            auto data = Vst3HostCases::stereoBlock (inBus, outBus, blockSize);
            data.inputParameterChanges = block == 0 ? &settings : &none;
            data.outputParameterChanges = &outputChanges;

            // The first failed process call ends the run with an empty, non-finite result.
            if (processor.process (data) != kResultOk)
                return {};
        }

        return { outL, TestSignals::allFinite (outL) && TestSignals::allFinite (outR) };
    }

    // What one short-lived thread does: blocks in MODE 0, then in MODE 1, each
    // run four blocks past the MODE's latency so that grains come out.
    bool processBothModes (Instance& instance, Vst::IAudioProcessor& processor)
    {
        bool ok = true;

        // For MODE 0 with latency 4096: 4096 / 512 + 4 = 12 blocks. For MODE 1 with latency 8192:
        // 20 blocks. The RMS is taken from the latency to the end, so only the output after the
        // latency counts.
        for (const auto& [mode, latency] : { std::pair { 0.0, 4096 }, std::pair { 1.0, 8192 } })
        {
            const auto played = play (instance, processor, mode, 7, latency / blockSize + 4);
            // An RMS above 0.01 means grains came out. A non-finite or failed run fails in either
            // MODE.
            ok = ok && played.finite && TestSignals::rms (played.left, (size_t) latency, played.left.size()) > 0.01;
        }

        return ok;
    }

    // The main thread goes on: a second and a half in MODE 0, a fifth up.
    void checkMainThreadGoesOn (Instance& instance, Vst::IAudioProcessor& processor, const std::string& what)
    {
        // 141 blocks of 512 are 72192 samples, about 1.5 s.
        const auto played = play (instance, processor, 0.0, 7, 141);
        // Only the second half is measured, from sample 36096, after the latency and the start-up.
        const auto half = played.left.size() / 2;
        const auto cents = TestSignals::cents (TestSignals::estimateFrequency (played.left, half, played.left.size(), sampleRate), 440.0);
        const auto levelDb = TestSignals::levelDb (played.left, half, played.left.size());
        char detail[96];
        std::snprintf (detail, sizeof (detail), "finite %d, %.1f dB, %.2f cents", (int) played.finite, levelDb, cents);
        // Finite, louder than -12 dB, and 700 ± 1 cents above the 440 Hz input.
        const auto ok = played.finite && levelDb > -12.0 && std::abs (cents - 700.0) < 1.0;
        check (ok, what + ": the main thread goes on, finite and a fifth up", detail);

        if (ok)
            std::printf ("     (%s)\n", detail);
    }

    // The kernels of one thread that processed both MODEs at 48 kHz take about
    // 260 kB; a thread's end must give back all but a little.
    void checkHeapsAfter (const std::string& what, const Heaps& before, int threads)
    {
        // Growth allowed per thread. For 49 threads that is 49 * 8192 = 401408 bytes in all.
        constexpr size_t allowedPerThread = 8 * 1024;
        const auto after = inspectHeaps();
        // Clamped to 0 when the heaps shrank, because the counts are unsigned.
        const auto grown = after.busyBytes > before.busyBytes ? after.busyBytes - before.busyBytes : 0;
        const auto detail = std::to_string (grown / (size_t) threads) + " bytes kept per thread";
        check (after.valid, what + ": every heap of the process validates");
        check (grown <= allowedPerThread * (size_t) threads, what + ": the threads' kernels were freed when they ended", detail);

        if (grown <= allowedPerThread * (size_t) threads)
            std::printf ("     (%s)\n", detail.c_str());
    }

    // Each thread starts only after the previous one has ended, and all of them use the same
    // instance made on the main thread.
    void checkThreadsOneAfterAnother (IPluginFactory* factory)
    {
        constexpr int threadCount = 50;
        const std::string what = "50 threads one after another";
        Instance instance;
        // If creation fails, no processor is started. destroyInstance below still takes down the
        // part that exists.
        auto* processor = createInstance (factory, instance, false) ? startProcessing (instance) : nullptr;
        check (processor != nullptr, what + ": an instance prepared on the main thread");

        if (processor == nullptr)
        {
            destroyInstance (instance);
            return;
        }

        Heaps before;
        std::string failed;

        for (int t = 0; t < threadCount; ++t)
        {
            bool ok = false;
            // Joined at once, so ok, captured by reference, is written before it is read, and only
            // one thread uses the instance at a time.
            std::thread ([&]
                         { ok = processBothModes (instance, *processor); })
                .join();

            if (! ok)
                failed += " " + std::to_string (t);

            // The first thread's end shows what stays after any thread.
            if (t == 0)
                before = inspectHeaps();
        }

        check (failed.empty(), what + ": each processed both MODEs and grains came out", "failed in thread" + failed);
        checkHeapsAfter (what, before, threadCount - 1);
        // Checks that the instance still processes on the main thread after all those threads.
        checkMainThreadGoesOn (instance, *processor, what);
        stopProcessing (instance, processor);
        destroyInstance (instance);
    }

    void checkConcurrentThreads (IPluginFactory* factory)
    {
        constexpr int instanceCount = 4, rounds = 5;
        const std::string what = "4 instances on concurrent threads, 5 rounds";
        // One instance per thread, all created and started on the main thread before any round.
        std::vector<Instance> instances (instanceCount);
        std::vector<Vst::IAudioProcessor*> processors (instanceCount, nullptr);
        bool prepared = true;

        for (size_t i = 0; i < instances.size(); ++i)
        {
            processors[i] = createInstance (factory, instances[i], false) ? startProcessing (instances[i]) : nullptr;
            // prepared is true only if every instance started. The rounds need all four.
            prepared = prepared && processors[i] != nullptr;
        }

        check (prepared, what + ": instances prepared on the main thread");

        if (prepared)
        {
            Heaps before;
            std::string failed;

            for (int round = 0; round < rounds; ++round)
            {
                // char rather than bool: std::vector<bool> packs elements into shared bits, and
                // four threads writing neighbouring elements at the same time would race.
                std::vector<char> ok (instances.size(), 0);
                std::vector<std::thread> threads;

                // Each thread processes only its own instance, so no instance is used by two
                // threads at once.
                for (size_t i = 0; i < instances.size(); ++i)
                    threads.emplace_back ([&, i]
                                          { ok[i] = processBothModes (instances[i], *processors[i]); });

                for (auto& thread : threads)
                    thread.join();

                // Failures are listed as round/instance pairs, such as " 2/3".
                for (size_t i = 0; i < instances.size(); ++i)
                    if (! ok[i])
                        failed += " " + std::to_string (round) + "/" + std::to_string (i);

                // Baseline after the first round, as in checkThreadsOneAfterAnother. The other
                // four rounds of four threads are judged, so 16 * 8192 bytes are allowed.
                if (round == 0)
                    before = inspectHeaps();
            }

            check (failed.empty(), what + ": each processed both MODEs and grains came out", "failed in round/instance" + failed);
            checkHeapsAfter (what, before, instanceCount * (rounds - 1));

            for (size_t i = 0; i < instances.size(); ++i)
                checkMainThreadGoesOn (instances[i], *processors[i], what + ", instance " + std::to_string (i));
        }

        // Runs even when preparing failed: it stops only the instances that started and takes down
        // every instance.
        for (size_t i = 0; i < instances.size(); ++i)
        {
            if (processors[i] != nullptr)
                stopProcessing (instances[i], processors[i]);

            destroyInstance (instances[i]);
        }
    }

    // A thread that processed and is still alive when the library is unloaded;
    // it ends only after the unload.
    class ParkedThread
    {
    public:
        // Starts a thread that processes both MODEs and then blocks until finish. The instance is
        // a local of this function, so start waits for the thread to finish processing before it
        // stops and destroys it. The thread itself lives on without touching the instance.
        void start (IPluginFactory* factory)
        {
            Instance instance;
            auto* processor = createInstance (factory, instance, false) ? startProcessing (instance) : nullptr;
            check (processor != nullptr, "parked thread: an instance prepared on the main thread");

            if (processor != nullptr)
            {
                // The thread body: process, record the result under the mutex, announce waiting,
                // then block until finish sets ending. It uses instance and processor only before
                // it announces waiting.
                thread = std::thread ([this, &instance, processor]
                                      {
                const auto ok = processBothModes (instance, *processor);
                std::unique_lock<std::mutex> lock (mutex);
                processed = ok;
                stage = Stage::waiting;
                changed.notify_all();
                changed.wait (lock, [this] { return stage == Stage::ending; }); });

                {
                    std::unique_lock<std::mutex> lock (mutex);
                    // Blocks until the thread is done with the instance. Stopping or destroying it
                    // earlier would take it away while it is still processing.
                    changed.wait (lock, [this]
                                  { return stage == Stage::waiting; });
                }

                // processed is read after the wait under the same mutex, so it holds the thread's
                // result.
                check (processed, "parked thread: processed both MODEs and grains came out");
                stopProcessing (instance, processor);
            }

            destroyInstance (instance);
        }

        // After the library was unloaded.
        void finish (const Module& module)
        {
            // There is no thread when start never ran (editor mode) or when preparing the instance
            // failed.
            if (! thread.joinable())
                return;

            HMODULE stillThere = nullptr;
            // GetModuleHandleEx looks the address up among the loaded modules. Success would mean
            // the library is still loaded, so the check passes only when the lookup fails.
            check (! GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                         reinterpret_cast<LPCSTR> (module.exitDll),
                                         &stillThere),
                   "parked thread: the library was unloaded while the thread lived");

            {
                // Releases the thread only now, after the unload, so it ends with the library
                // already gone.
                const std::lock_guard<std::mutex> lock (mutex);
                stage = Stage::ending;
                changed.notify_all();
            }

            thread.join();
            // The heaps must validate after the thread has ended, with no library left to clean up
            // after it.
            check (inspectHeaps().valid, "parked thread: ended after the unload, every heap of the process validates");
        }

    private:
        enum class Stage
        {
            // processing: the thread is still working. waiting: it has stopped using the instance
            // and blocks. ending: finish has released it. The stages only move forward, and each
            // change happens under mutex with a notify on changed.
            processing,
            waiting,
            ending
        };

        std::thread thread;
        std::mutex mutex;
        std::condition_variable changed;
        Stage stage = Stage::processing;
        bool processed = false;
    };
} // namespace ThreadCases

//==============================================================================
// The framework's private data in a saved state, which holds the host's
// bypass: the bypass goes with a save, and damaged private data returns
// within a second, restores the parameters and keeps the bypass.
void checkPrivateData (IPluginFactory* factory)
{
    using namespace Vst3HostCases;

    // saves[0] is saved with the bypass off and saves[1] with it on. The index below relies on
    // this order.
    const auto componentClass = reinterpret_cast<FIDString> (componentIdBytes);
    const std::vector<char> saves[] = { savedWithBypass (*factory, componentClass, &hostApplication, false),
                                        savedWithBypass (*factory, componentClass, &hostApplication, true) };
    // The two saves must differ, so the bypass is really stored, and restoring either one must
    // save the same bytes again.
    check (! saves[1].empty() && saves[0] != saves[1]
               && savedAfterRestoring (*factory, componentClass, &hostApplication, saves[0]) == saves[0]
               && savedAfterRestoring (*factory, componentClass, &hostApplication, saves[1]) == saves[1],
           "the bypass, on and off, is saved and restored");

    // The bypass-on save, split into the parts the damaged cases are built from.
    const auto parts = splitSave (saves[1]);
    // One guard is passed to every damaged restore and to the sweep below.
    HangGuard guard;

    for (const auto& c : damagedStateCases)
    {
        const auto state = c.state (parts);
        // A case can pass only if the save had private data to damage.
        bool ok = ! parts.privateData.empty();

        for (const auto bypassBefore : { false, true })
        {
            const auto name = std::string (c.name) + (bypassBefore ? ", bypass on" : ", bypass off");
            // The index picks the save to expect. If the case takes the bypass from the damaged
            // data, or the bypass was on before, it is saves[1]; otherwise saves[0]. Example:
            // bypassTaken false and bypass off before gives saves[0]. The call comes before && ok,
            // so both bypass states run even after a failure.
            ok = savedAfterDamagedState (*factory, componentClass, &hostApplication, state, bypassBefore, guard, name) == saves[c.bypassTaken || bypassBefore] && ok;
        }

        check (ok, std::string ("damaged private data ") + c.name + ": parameters restored, bypass " + (c.bypassTaken ? "taken" : "kept"));
    }

    // Restores every save that differs from a good one in a single byte. There must be more than
    // 50000 such states, and none may lose the parameters or get the bypass wrong.
    const auto sweep = restoreEverySingleByteChange (*factory, componentClass, &hostApplication, guard);
    check (sweep.states > 50000 && sweep.parametersLost == 0 && sweep.bypassWrong == 0,
           "every single-byte change of a save restores",
           std::to_string (sweep.parametersLost) + " lost the parameters, " + std::to_string (sweep.bypassWrong) + " the bypass; first: " + sweep.firstFailure);
}

//==============================================================================
// Calls with arguments no host should send (Vst3HostCalls.h): each returns an
// error code, or is taken with bounded memory, and the instance then
// processes as if the call had never come; long blocks stay within the host's
// buffers.
size_t addressSpace()
{
    // Walks the address space from address 0, one region per VirtualQuery call, and adds up every
    // region that is reserved or committed. The walk ends when VirtualQuery fails past the highest
    // address.
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region;

    for (auto* address = static_cast<char*> (nullptr); VirtualQuery (address, &region, sizeof (region)) == sizeof (region);
         address = static_cast<char*> (region.BaseAddress) + region.RegionSize)
        if (region.State != MEM_FREE)
            total += region.RegionSize;

    return total;
}

void checkHostCalls (IPluginFactory* factory)
{
    const auto componentClass = reinterpret_cast<FIDString> (componentIdBytes);

    for (const auto& c : Vst3HostCalls::hostileCalls)
    {
        const auto outcome = Vst3HostCalls::runHostileCall (*factory, componentClass, &hostApplication, c);
        // The call must return its case's expected code, and the instance must then process as it
        // did before the call.
        check (outcome.result == c.expected && outcome.thenProcessesNormally,
               std::string ("call ") + c.name + " returns " + std::to_string (c.expected) + ", then the instance processes as before",
               "returned " + std::to_string (outcome.result) + ", as before " + std::to_string (outcome.thenProcessesNormally));
    }

    for (const auto& c : Vst3HostCalls::busArrayCases)
    {
        const auto outcome = Vst3HostCalls::runBusArrayCase (*factory, componentClass, &hostApplication, c);
        // Every bad bus array must be refused with kInvalidArgument, with the host's buffers
        // untouched, and processing must carry on afterwards.
        check (outcome.result == kInvalidArgument && outcome.buffersUntouched && outcome.thenProcessesNormally,
               std::string ("block ") + c.name + " is refused, the host's buffers untouched, and processing carries on",
               "returned " + std::to_string (outcome.result) + ", untouched " + std::to_string (outcome.buffersUntouched) + ", carries on "
                   + std::to_string (outcome.thenProcessesNormally));
    }

    // Baseline: the address space taken by an instance set up for blocks of 512. addressSpace is
    // passed in so the same measure is used each time.
    const auto usual = Vst3HostCalls::addressSpaceTaken (*factory, componentClass, &hostApplication, 512, addressSpace);

    for (const auto maximumBlock : Vst3HostCalls::hugeMaximumBlocks)
    {
        const auto huge = Vst3HostCalls::addressSpaceTaken (*factory, componentClass, &hostApplication, maximumBlock, addressSpace);
        // Both measurements must have worked (non-negative), and a huge maximum block may take at
        // most 64 << 20 bytes, that is 64 MiB, more than 512 frames.
        check (usual >= 0 && huge >= 0 && huge - usual < (64ll << 20),
               "declaring " + std::to_string (maximumBlock) + " frames takes less than 64 MiB more address space than 512",
               std::to_string (huge) + " bytes against " + std::to_string (usual));
    }

    for (const auto& c : Vst3HostCalls::guardedBlockCases)
    {
        const auto r = Vst3HostCalls::runGuardedBlocks (*factory, componentClass, &hostApplication, c);
        // Long blocks must run to the end, leave the guards after the host's buffers intact, and
        // give the same output as blocks of 512.
        check (r.complete && r.guardsIntact && r.sameAsDeclaredBlocks,
               std::string ("long blocks ") + c.name + ": nothing written past the host's buffers, output as in blocks of 512",
               "complete " + std::to_string (r.complete) + ", guards " + std::to_string (r.guardsIntact) + ", same " + std::to_string (r.sameAsDeclaredBlocks));
    }

    for (const auto& c : Vst3HostCalls::unmappedOutputCases)
    {
        const auto r = Vst3HostCalls::runUnmappedOutput (*factory, componentClass, &hostApplication, c);
        // The outputs that have no mapping must come back silent, with the inputs and the guards
        // untouched.
        check (r.result == kResultOk && r.outputsSilent && r.inputsUntouched && r.guardsIntact,
               std::string ("long block with ") + c.name + ": the outputs are cleared",
               "returned " + std::to_string (r.result) + ", silent " + std::to_string (r.outputsSilent) + ", inputs untouched "
                   + std::to_string (r.inputsUntouched) + ", guards " + std::to_string (r.guardsIntact));
    }
}

//==============================================================================
// Editor: a top-level window hosts the plug-in's view.
class PlugFrame : public HostObject<IPlugFrame>
{
public:
    // The view asks to be resized. The host window is grown to fit the requested client size, and
    // then the view is told its new size.
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;

        // AdjustWindowRect turns the client size into the full window size for this window style,
        // with its frame and title bar.
        RECT r { 0, 0, newSize->getWidth(), newSize->getHeight() };
        AdjustWindowRect (&r, WS_OVERLAPPEDWINDOW, FALSE);
        SetWindowPos (window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
        return view->onSize (newSize);
    }

    // Host window for the view, set by checkEditor before setFrame.
    HWND window = nullptr;
};

// Dispatches this thread's window messages for the given time, sleeping 10 ms between passes, so
// that the editor can create and paint its window.
void pumpMessages (DWORD milliseconds)
{
    const auto until = GetTickCount() + milliseconds;

    while (GetTickCount() < until)
    {
        MSG msg;

        while (PeekMessageA (&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&msg);
            DispatchMessageA (&msg);
        }

        Sleep (10);
    }
}

// Copies the window's client area into a 32-bit top-down BMP file and
// returns the number of distinct colours in it.
size_t saveScreenshot (HWND window, const char* path)
{
    RECT r;
    GetClientRect (window, &r);
    // The client area starts at 0,0, so right and bottom are the width and height.
    const int width = r.right, height = r.bottom;

    HDC windowDc = GetDC (window);
    HDC memoryDc = CreateCompatibleDC (windowDc);
    HBITMAP bitmap = CreateCompatibleBitmap (windowDc, width, height);
    auto* previous = SelectObject (memoryDc, bitmap);
    // Copies what is on screen in the client area, including layered child windows (CAPTUREBLT),
    // into the memory bitmap.
    BitBlt (memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY | CAPTUREBLT);
    // The bitmap is selected out again before GetDIBits reads it.
    SelectObject (memoryDc, previous);

    BITMAPINFOHEADER header {};
    header.biSize = sizeof (header);
    header.biWidth = width;
    // A negative height asks GetDIBits for rows top to bottom, which matches the top-down file the
    // header describes.
    header.biHeight = -height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    std::vector<uint32_t> pixels ((size_t) width * (size_t) height);
    GetDIBits (memoryDc, bitmap, 0, (UINT) height, pixels.data(), reinterpret_cast<BITMAPINFO*> (&header), DIB_RGB_COLORS);

    DeleteObject (bitmap);
    DeleteDC (memoryDc);
    ReleaseDC (window, windowDc);

    BITMAPFILEHEADER file {};
    // The standard BMP signature, "BM" read as a little-endian word.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof (file) + sizeof (header);
    // For 800 by 800 that is 14 + 40 header bytes plus 2,560,000 pixel bytes.
    file.bfSize = file.bfOffBits + (DWORD) (pixels.size() * 4);

    if (auto* f = std::fopen (path, "wb"))
    {
        std::fwrite (&file, sizeof (file), 1, f);
        std::fwrite (&header, sizeof (header), 1, f);
        std::fwrite (pixels.data(), 4, pixels.size(), f);
        std::fclose (f);
    }

    std::set<uint32_t> colours;

    // The top byte of each pixel is masked off, so only RGB counts. Counting stops once more than
    // 1000 colours are found, so the result is at most 1001.
    for (auto p : pixels)
        if (colours.insert (p & 0xFFFFFFu).second && colours.size() > 1000)
            break;

    return colours.size();
}

void checkEditor (Instance& instance, const char* screenshotPath)
{
    // Asks the controller for its editor view. Without one, the rest is skipped.
    auto* view = instance.controller->createView (Vst::ViewType::kEditor);
    check (view != nullptr, "createView (\"editor\")");

    if (view == nullptr)
        return;

    check (view->isPlatformTypeSupported (kPlatformTypeHWND) == kResultTrue, "the view supports HWND");

    ViewRect size;
    // The view must report 800 by 800 before it is attached. The same size sets the first window
    // size below.
    check (view->getSize (&size) == kResultOk && size.getWidth() == 800 && size.getHeight() == 800, "the view is 800 by 800", std::to_string (size.getWidth()) + " by " + std::to_string (size.getHeight()));

    // A plain window class whose background is painted black by default. The class is registered
    // once, because this function runs once per run.
    WNDCLASSA windowClass {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA (nullptr);
    windowClass.lpszClassName = "TarnellProbeWindow";
    windowClass.hbrBackground = (HBRUSH) GetStockObject (BLACK_BRUSH);
    RegisterClassA (&windowClass);

    RECT r { 0, 0, size.getWidth(), size.getHeight() };
    AdjustWindowRect (&r, WS_OVERLAPPEDWINDOW, FALSE);
    // Made visible at once, so that BitBlt later copies painted pixels from the screen.
    HWND window = CreateWindowA ("TarnellProbeWindow", "TARNELL probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, r.right - r.left, r.bottom - r.top, nullptr, nullptr, windowClass.hInstance, nullptr);
    check (window != nullptr, "host window created");

    PlugFrame frame;
    frame.window = window;
    // The frame is set before attached, so the view can ask for a resize as soon as it is
    // attached.
    view->setFrame (&frame);

    check (view->attached (window, kPlatformTypeHWND) == kResultOk, "IPlugView::attached to the window");
    // The view must have made a child window inside the host window.
    check (GetWindow (window, GW_CHILD) != nullptr, "the editor put its window into the host window");
    // Two seconds of messages let the editor paint before the screenshot.
    pumpMessages (2000);

    const auto colours = saveScreenshot (window, screenshotPath);
    // More than 16 colours counts as painted. The black background alone would give 1.
    check (colours > 16, "the editor painted its window", std::to_string (colours) + " colours");

    check (view->removed() == kResultOk, "IPlugView::removed");
    // The child window is expected to be gone after removed and 200 ms of messages.
    pumpMessages (200);
    check (GetWindow (window, GW_CHILD) == nullptr, "the editor took its window away");
    // The frame is cleared before the view is released, so the view holds no pointer to this local
    // frame.
    view->setFrame (nullptr);
    view->release();
    DestroyWindow (window);
}
} // namespace

// With only the plug-in path, main runs every non-editor check and parks a thread. With --editor
// it opens the editor and saves a screenshot. Both paths end by unloading the library and printing
// a summary line.
int main (int argc, char** argv)
{
    // Exactly one argument, or three with "--editor" in the middle. Anything else prints the usage
    // and exits with 2.
    if (argc != 2 && ! (argc == 4 && std::strcmp (argv[2], "--editor") == 0))
    {
        std::fprintf (stderr, "usage: %s <TARNELL.vst3> [--editor <screenshot.bmp>]\n", argv[0]);
        return 2;
    }

    Module module;

    if (! loadModule (argv[1], module))
        return 1;

    // Declared before the instance work, so it is still here after unloadModule, when finish runs.
    ThreadCases::ParkedThread parkedThread;

    auto* factory = module.getPluginFactory();
    check (factory != nullptr, "GetPluginFactory");

    if (factory != nullptr)
    {
        Instance instance;

        if (argc == 2)
        {
            checkVersionInfo (argv[1]);
            checkFactory (factory);

            // GetPluginFactory is called twice. The second factory must report the same factory
            // info, byte for byte, and the same class count.
            auto* second = module.getPluginFactory();
            PFactoryInfo a, b;
            check (second != nullptr && second->getFactoryInfo (&a) == kResultOk && factory->getFactoryInfo (&b) == kResultOk
                       && std::memcmp (&a, &b, sizeof (a)) == 0 && second->countClasses() == factory->countClasses(),
                   "a second GetPluginFactory answers the same");

            if (second != nullptr)
                second->release();

            // The instance made here is used by checkAudio and then by checkState. The checks
            // after it create their own instances from the factory.
            if (createInstance (factory, instance, true))
            {
                checkAudio (instance);
                checkState (factory, instance);
            }

            checkHostileHost (factory);
            checkPrivateData (factory);
            checkHostCalls (factory);
            ThreadCases::checkThreadsOneAfterAnother (factory);
            ThreadCases::checkConcurrentThreads (factory);
            // Comes last among the checks, so the parked thread is still blocked when the library
            // is unloaded below.
            parkedThread.start (factory);
        }
        else if (createInstance (factory, instance, true))
        {
            checkEditor (instance, argv[3]);
        }

        // Runs on every path. destroyInstance skips whatever was never created.
        destroyInstance (instance);
        factory->release();
    }

    unloadModule (module);
    // Must follow unloadModule: finish checks that the library is already gone while the thread is
    // still alive.
    parkedThread.finish (module);

    // The final line and the exit code both come from failures. Exit 0 and "all probe checks
    // passed" appear only when no check failed.
    std::printf (failures == 0 ? "all probe checks passed\n" : "%d probe check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
