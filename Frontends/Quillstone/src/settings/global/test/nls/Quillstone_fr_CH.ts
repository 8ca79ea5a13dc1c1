<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_CH">
<context>
    <name>@@@</name>
    <message>
        <source>English</source>
        <comment>Native language name</comment>
        <translation>Français</translation>
    </message>
    <message>
        <source>--</source>
        <comment>Native language country name (empty if this language is for all countries)</comment>
        <translation>Suisse</translation>
    </message>
    <message>
        <source>English</source>
        <comment>Language name, in English</comment>
        <translation>French</translation>
    </message>
    <message>
        <source>--</source>
        <comment>Language country name, in English (empty if native country name is empty)</comment>
        <translation>Switzerland</translation>
    </message>
    <message>
        <source>Tessel Corporation</source>
        <comment>Comma-separated list of translators</comment>
        <translation>Traducteur</translation>
    </message>
</context>
</TS>
