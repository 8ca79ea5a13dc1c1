<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>UIActionsPool</name>
    <message>
        <source>&amp;Pause</source>
        <translation>&amp;Anhalten</translation>
    </message>
    <message>
        <source>Suspend the execution of the virtual machine</source>
        <translation>Die Ausführung der virtuellen Maschine anhalten</translation>
    </message>
    <message>
        <source>&amp;USB Devices</source>
        <translation>&amp;USB-Geräte</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Statistics...</source>
        <comment>debug action</comment>
        <translation>&amp;Statistik...</translation>
    </message>
</context>
<context>
    <name>QuilProblemReporter</name>
    <message>
        <source>&amp;About Quillstone...</source>
        <translation>Ü&amp;ber Quillstone...</translation>
    </message>
</context>
</TS>
