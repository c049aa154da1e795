// Design-time registration of the two Modbus components in a small component
// registry of our own: named resources (the palette icons) and palette pages
// holding component classes. Only a designer walks the package list and calls
// the registration procedures; the running terminal never does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace modbus {

// A component class as a designer sees it: its name and how to create one.
struct ComponentClass {
    std::string Name;
    std::function<std::shared_ptr<void>()> Create;
};

struct NamedResource {
    std::string Name;
    std::string Type;
    std::vector<uint8_t> Data;
};

class ComponentRegistry {
public:
    static ComponentRegistry& Instance();

    // Adds (or replaces) the resource of that name.
    void AddResource(const std::string& name, const std::string& type, std::span<const uint8_t> data);
    // Appends the classes to the palette page, creating the page when missing.
    void RegisterComponents(const std::string& page, const std::vector<ComponentClass>& classes);

    // A registration procedure of a unit, offered to a designer.
    void AddPackageUnit(const std::string& unitName, std::function<void()> registerProc);
    // What a designer does when it loads the packages: run every procedure once.
    void RegisterPackages();

    // Look-ups; copies, so they stay valid whatever registers later.
    bool FindResource(const std::string& name, NamedResource& resource) const;
    std::vector<std::string> Pages() const;
    std::vector<ComponentClass> PageClasses(const std::string& page) const;
    std::vector<std::string> PackageUnits() const;

    // Forgets everything registered (not the package list).
    void Clear();

private:
    struct Page {
        std::string Name;
        std::vector<ComponentClass> Classes;
    };
    struct Unit {
        std::string Name;
        std::function<void()> Register;
        bool Done = false;
    };
    mutable std::mutex lock_;
    std::vector<NamedResource> resources_;
    std::vector<Page> pages_;
    std::vector<Unit> units_;
};

inline constexpr const char* ModbusPalettePage = "Modbus";

// Adds the icons "TModBusClient" and "TModbusServer" (type "PNG") and puts
// ModBusClient and ModBusServer, in that order, on the palette page "Modbus".
void RegisterModbusComponents();

} // namespace modbus
