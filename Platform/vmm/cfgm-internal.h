// The configuration tree's nodes and values, shared by the tree code and the VM.
#pragma once

#include <vmm/cfgm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CFGMLEAF
{
    enum class Type { Integer, String, Bytes };
    std::string name;
    Type type = Type::Integer;
    uint64_t u64 = 0;
    std::string data;   ///< string (without terminator) or bytes
};

struct CFGMNODE
{
    CFGMNODE *parent = nullptr;
    PVM pVM = nullptr;
    std::string name;
    std::vector<std::unique_ptr<CFGMNODE>> children;  ///< in insertion order
    std::vector<CFGMLEAF> leaves;                     ///< in insertion order
};

/** A fresh root node for a VM. */
std::unique_ptr<CFGMNODE> cfgmCreateRoot(PVM pVM);
/** The tree below pNode as text, the form CFGMR3Dump logs. */
std::string cfgmDumpToString(PCFGMNODE pNode);
