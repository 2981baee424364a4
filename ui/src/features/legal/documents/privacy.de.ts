export const privacyDe = `# {{GAME_NAME}} – Datenschutzerklärung

Version {{PRIVACY_VERSION}}

**Dies ist eine Übersetzung. Bei Abweichungen zwischen dieser Übersetzung und der englischen
Fassung gilt die englische Fassung.**

Diese Erklärung beschreibt, welche Daten {{NETWORK_NAME}} speichert, wenn du den
{{GAME_NAME}}-Launcher, unsere Spielserver und die über den Launcher gehosteten
{{REALM_LABEL}}s nutzt, warum wir sie speichern und was du tun kannst.

Anfragen zum Datenschutz richtest du an {{PRIVACY_EMAIL}}; für Hilfe zum Spiel schreibe an
{{SUPPORT_EMAIL}}. Diese Erklärung gilt nicht für lokale Server, die von anderen betrieben
werden, und nicht für die Anmeldedienste von Discord und Google, für die deren eigene
Richtlinien gelten.

## 1. Was wir erheben

**Kontodaten**

- deine E-Mail-Adresse, dein Benutzername und dein Anzeigename;
- ein Hash deines Passworts (nie das Passwort selbst);
- das verknüpfte Discord- oder Google-Konto, falls vorhanden;
- welche Fassungen dieser Dokumente du wann akzeptiert hast.

**Spieldaten**

- deine Charaktere, dein Fortschritt und deine Gegenstände im Spiel;
- die Realms, die du hostest oder denen du beitrittst, und dein Status dort.

**Technische Daten**

- die IP-Adresse, von der aus sich Launcher und Spiel verbinden;
- die Version des Launchers, der Spiel-Build und grundlegende Angaben zu deinem PC, die
  entscheiden, ob er einen Realm hosten kann (freier Speicher, Prozessorlast,
  Verbindungsgeschwindigkeit);
- Sitzungsprotokolle, die du selbst an uns hochlädst.

## 2. Wofür wir sie nutzen

- um dein Konto zu führen und dich anmelden zu lassen;
- um {{GAME_NAME}}, seine Server und die Realms zu betreiben;
- um das Spiel fair und sicher zu halten und die Nutzungsbedingungen durchzusetzen;
- um Fehler zu finden und zu beheben, anhand der Protokolle, die du hochlädst.

## 3. Wer sie sieht

- die Freiwilligen von {{NETWORK_NAME}}, die den Dienst betreiben, soweit ihre Aufgabe es
  erfordert;
- andere Spielende sehen deinen Benutzernamen, deine Charaktere und deine Aktivität in Realms;
- der Host eines {{REALM_LABEL}}s, dem du beitrittst, sieht deinen Benutzernamen und dass du
  verbunden bist;
- Behörden, wenn das Gesetz uns zur Herausgabe verpflichtet.

Wir verkaufen deine Daten nicht und nutzen sie nicht für Werbung.

## 4. Wo sie gespeichert werden

Deine Daten liegen auf Servern, die wir in der Europäischen Union mieten; der Datenverkehr zu
Realms kann über diese Server weitergeleitet werden.

## 5. Wie lange wir sie aufbewahren

- Kontodaten: solange dein Konto besteht und bis zu 30 Tage nach dessen Löschung;
- Spieldaten: solange dein Konto besteht;
- IP-Adressen und Verbindungsdaten: 90 Tage;
- hochgeladene Sitzungsprotokolle: 30 Tage.

## 6. Lokale Server

Wenn du auf einem lokalen Server spielst, spricht dein Launcher mit diesem Server und nicht mit
uns. Dessen Betreiber entscheidet, was gespeichert wird; frage ihn danach.

## 7. Deine Rechte

Du kannst verlangen, deine Daten einzusehen, zu berichtigen, zu exportieren oder zu löschen,
und ihrer Nutzung widersprechen. Schreibe dazu an {{PRIVACY_EMAIL}}. Dein Konto kannst du
selbst auf der Kontoseite des Launchers löschen. Außerdem kannst du dich bei einer
Datenschutzaufsichtsbehörde beschweren.

## 8. Alter

{{GAME_NAME}} ist nicht für Personen unter {{MINIMUM_AGE}} Jahren gedacht. Erfahren wir, dass
ein Konto einem jüngeren Kind gehört, löschen wir es.

## 9. Sicherheit

Verbindungen sind verschlüsselt, Passwörter werden nur als Hash gespeichert, und der Launcher
schützt seine Anmeldedaten mit dem sicheren Speicher deines Systems. Kein System ist
vollkommen sicher: Betrifft dich eine Datenpanne, informieren wir dich.

## 10. Daten auf deinem PC

Der Launcher speichert seine Einstellungen, seine Serverliste und deine Sitzungsprotokolle in
seinem Datenordner \`{{DATA_FOLDER}}\`. Wenn du {{GAME_NAME}}
deinstallierst und diesen Ordner löschst, sind sie entfernt. Sitzungsprotokolle verlassen
deinen PC nur, wenn du sie hochlädst.

## 11. Änderungen

Wenn sich diese Erklärung ändert, zeigt dir der {{GAME_NAME}}-Launcher die neue Fassung, und
du musst sie akzeptieren, bevor du wieder {{GAME_NAME}} spielen kannst. Fragen richtest du an
{{SUPPORT_EMAIL}}.
`;
