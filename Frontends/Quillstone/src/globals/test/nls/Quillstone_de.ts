<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>@@@</name>
    <message>
        <source>English</source>
        <comment>Native language name</comment>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>--</source>
        <comment>Native language country name (empty if this language is for all countries)</comment>
        <translation>--</translation>
    </message>
    <message>
        <source>English</source>
        <comment>Language name, in English</comment>
        <translation>German</translation>
    </message>
    <message>
        <source>--</source>
        <comment>Language country name, in English (empty if native country name is empty)</comment>
        <translation>--</translation>
    </message>
    <message>
        <source>Tessel Corporation</source>
        <comment>Comma-separated list of translators</comment>
        <translation>Test Translator</translation>
    </message>
</context>
<context>
    <name>QuilGlobal</name>
    <message>
        <source>Running</source>
        <comment>MachineState</comment>
        <translation>Läuft</translation>
    </message>
    <message>
        <source>Powered Off</source>
        <comment>MachineState</comment>
        <translation>Ausgeschaltet</translation>
    </message>
</context>
</TS>
