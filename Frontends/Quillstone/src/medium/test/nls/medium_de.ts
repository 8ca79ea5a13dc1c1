<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>QuilMediaManagerDlg</name>
    <message>
        <source>Virtual Media Manager</source>
        <translation>Manager für virtuelle Medien</translation>
    </message>
    <message>
        <source>&amp;Copy...</source>
        <translation>&amp;Kopieren...</translation>
    </message>
    <message>
        <source>Copy an existing medium</source>
        <translation>Ein vorhandenes Medium kopieren</translation>
    </message>
</context>
</TS>
