// Reads the generated summary of the API description (QuilAPISummary.txt) for the tests.
#pragma once

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

struct ApiSummary
{
    struct Slot
    {
        std::string kind;       // get, put or method
        std::string member;     // the attribute's or method's name
        std::string declaredIn; // the interface that declares it
    };
    struct Shape
    {
        std::string result;     // none, scalar, enum, interface or sequence
        bool fArrayParam = false;
    };
    struct Interface
    {
        std::string base;
        int cOwn = 0;
        int cTotal = 0;
        std::string uuid;
        bool fPlatform = false;
        bool fInternal = false;
        std::map<int, Slot> slots;
        std::map<int, Shape> ownShapes; // by slot, for the members the interface declares
    };
    struct CoClass
    {
        std::string uuid;
        std::vector<std::string> interfaces; // the default first
    };
    struct Event
    {
        int type = 0;
        std::string typeName;
        bool fWaitable = false;
    };

    int cInterfaces = 0;
    int cMembers = 0;
    int cPending = 0;
    std::map<std::string, Interface> interfaces;
    std::vector<std::string> interfaceOrder;
    std::map<std::string, Event> events;
    std::map<std::string, std::map<std::string, long>> enums;
    std::vector<std::string> pending;
    std::map<std::string, CoClass> coclasses;
    std::vector<std::string> chosen; // "<place> <what> <text>"
    std::set<std::string> uuidParams; // "<interface>.<member> <parameter>", parameters carrying UUID texts

    /** The shape of the member at a slot of an interface, wherever that member is declared. */
    const Shape &shapeAt(const std::string &iface, int iSlot) const
    {
        const std::string &declaredIn = interfaces.at(iface).slots.at(iSlot).declaredIn;
        return interfaces.at(declaredIn).ownShapes.at(iSlot);
    }

    static const ApiSummary &get()
    {
        static const ApiSummary s_summary = load(QUIL_API_SUMMARY);
        return s_summary;
    }

    static ApiSummary load(const std::string &path)
    {
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error("cannot open " + path);
        ApiSummary summary;
        std::string line;
        while (std::getline(in, line))
        {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string record;
            fields >> record;
            if (record == "totals")
                fields >> summary.cInterfaces >> summary.cMembers >> summary.cPending;
            else if (record == "interface")
            {
                std::string name, origin;
                Interface iface;
                fields >> name >> iface.base >> iface.cOwn >> iface.cTotal >> iface.uuid >> origin;
                iface.fPlatform = origin == "platform";
                iface.fInternal = origin == "internal";
                summary.interfaces[name] = iface;
                summary.interfaceOrder.push_back(name);
            }
            else if (record == "slot")
            {
                std::string name;
                int iSlot = 0;
                Slot slot;
                fields >> name >> iSlot >> slot.kind >> slot.member >> slot.declaredIn;
                summary.interfaces.at(name).slots[iSlot] = slot;
            }
            else if (record == "shape")
            {
                std::string name;
                int iSlot = 0;
                int fArray = 0;
                Shape shape;
                fields >> name >> iSlot >> shape.result >> fArray;
                shape.fArrayParam = fArray != 0;
                summary.interfaces.at(name).ownShapes[iSlot] = shape;
            }
            else if (record == "coclass")
            {
                std::string name, iface;
                CoClass coclass;
                fields >> name >> coclass.uuid;
                while (fields >> iface)
                    coclass.interfaces.push_back(iface);
                summary.coclasses[name] = coclass;
            }
            else if (record == "event")
            {
                std::string name;
                Event event;
                int fWaitable = 0;
                fields >> name >> event.type >> event.typeName >> fWaitable;
                event.fWaitable = fWaitable != 0;
                summary.events[name] = event;
            }
            else if (record == "value")
            {
                std::string enumName, valueName;
                long value = 0;
                fields >> enumName >> valueName >> value;
                summary.enums[enumName][valueName] = value;
            }
            else if (record == "pending")
            {
                std::string name;
                fields >> name;
                summary.pending.push_back(name);
            }
            else if (record == "uuid")
            {
                std::string name, member, param;
                fields >> name >> member >> param;
                summary.uuidParams.insert(name + "." + member + " " + param);
            }
            else if (record == "chosen")
            {
                std::string rest;
                std::getline(fields >> std::ws, rest);
                summary.chosen.push_back(rest);
            }
            else if (record != "enum")
                throw std::runtime_error("unknown summary record: " + line);
        }
        return summary;
    }
};
