/*
 * Keeps one process-wide registry of named resources, palette pages of component classes and
 * package units, all guarded by one mutex. Units are offered during static initialization, and
 * only RegisterPackages runs their procedures, which fill resources and pages through AddResource
 * and RegisterComponents. Look-ups return copies taken under the lock.
 */
#include "ModbusReg.h"

#include "ModbusClient.h"
#include "ModbusServer.h"

#include <algorithm>

namespace modbus {

namespace {
#include "resources/ModbusIcons.inc"

// Offers the registration to a designer as soon as the library is loaded with
// this unit in it; nothing here runs the procedure.
const bool unitOffered = [] {
    // Instance builds the registry on first use, so this works whatever order the library's static
    // initializers run in.
    ComponentRegistry::Instance().AddPackageUnit("ModbusReg", RegisterModbusComponents);
    return true;
}();
} // namespace

ComponentRegistry& ComponentRegistry::Instance()
{
    static ComponentRegistry registry;
    return registry;
}

void ComponentRegistry::AddResource(const std::string& name, const std::string& type,
                                    std::span<const uint8_t> data)
{
    std::lock_guard g(lock_);
    // A resource with the same name is overwritten in place and keeps its position in the list;
    // the span's bytes are copied into the record.
    auto it = std::find_if(resources_.begin(), resources_.end(), [&](const auto& r) { return r.Name == name; });
    NamedResource resource{name, type, {data.begin(), data.end()}};
    if (it == resources_.end())
        resources_.push_back(std::move(resource));
    else
        *it = std::move(resource);
}

void ComponentRegistry::RegisterComponents(const std::string& page, const std::vector<ComponentClass>& classes)
{
    std::lock_guard g(lock_);
    auto it = std::find_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p.Name == page; });
    // Classes are appended without checking for names already on the page, so registering the same
    // list twice lists each class twice.
    if (it == pages_.end())
        it = pages_.insert(pages_.end(), Page{page, {}});
    it->Classes.insert(it->Classes.end(), classes.begin(), classes.end());
}

void ComponentRegistry::AddPackageUnit(const std::string& unitName, std::function<void()> registerProc)
{
    std::lock_guard g(lock_);
    // Units are not deduplicated by name, so a unit added twice has its procedure run twice.
    units_.push_back({unitName, std::move(registerProc), false});
}

void ComponentRegistry::RegisterPackages()
{
    // Procedures are collected under the lock and run after it is released, because they call
    // AddResource and RegisterComponents, which take the same non-recursive mutex. Done is set
    // before running, so a second concurrent call skips them.
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard g(lock_);
        for (auto& u : units_) {
            if (!u.Done) {
                u.Done = true;
                pending.push_back(u.Register);
            }
        }
    }
    for (auto& proc : pending)
        proc();
}

bool ComponentRegistry::FindResource(const std::string& name, NamedResource& resource) const
{
    std::lock_guard g(lock_);
    auto it = std::find_if(resources_.begin(), resources_.end(), [&](const auto& r) { return r.Name == name; });
    if (it == resources_.end())
        return false;
    resource = *it;
    return true;
}

std::vector<std::string> ComponentRegistry::Pages() const
{
    std::lock_guard g(lock_);
    std::vector<std::string> names;
    for (const auto& p : pages_)
        names.push_back(p.Name);
    return names;
}

std::vector<ComponentClass> ComponentRegistry::PageClasses(const std::string& page) const
{
    std::lock_guard g(lock_);
    auto it = std::find_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p.Name == page; });
    return it == pages_.end() ? std::vector<ComponentClass>{} : it->Classes;
}

std::vector<std::string> ComponentRegistry::PackageUnits() const
{
    std::lock_guard g(lock_);
    std::vector<std::string> names;
    for (const auto& u : units_)
        names.push_back(u.Name);
    return names;
}

void ComponentRegistry::Clear()
{
    std::lock_guard g(lock_);
    resources_.clear();
    pages_.clear();
    // Resetting Done lets the next RegisterPackages run every procedure again and refill what was
    // cleared.
    for (auto& u : units_)
        u.Done = false;
}

void RegisterModbusComponents()
{
    auto& registry = ComponentRegistry::Instance();
    registry.AddResource("TModBusClient", "PNG", ModBusClientIcon);
    registry.AddResource("TModbusServer", "PNG", ModBusServerIcon);
    // Each creator hides the component's type behind shared_ptr<void>, which still destroys the
    // object through its real type.
    registry.RegisterComponents(ModbusPalettePage,
                                {{"ModBusClient", [] { return std::shared_ptr<void>(std::make_shared<ModBusClient>()); }},
                                 {"ModBusServer", [] { return std::shared_ptr<void>(std::make_shared<ModBusServer>()); }}});
}

} // namespace modbus
