export const privacyEs = `# Política de privacidad de {{GAME_NAME}}

Versión {{PRIVACY_VERSION}}

**Esta es una traducción. Si hay alguna diferencia entre esta traducción y la versión en
inglés, prevalece la versión en inglés.**

Esta política explica qué datos guarda {{NETWORK_NAME}} cuando usas el launcher de
{{GAME_NAME}}, nuestros servidores de juego y los {{REALM_LABEL}}s alojados a través del
launcher, por qué los guardamos y qué puedes hacer al respecto.

Las solicitudes de privacidad se envían a {{PRIVACY_EMAIL}}; para recibir ayuda con el juego,
escribe a {{SUPPORT_EMAIL}}. Esta política no cubre los servidores locales, que gestionan
otras personas, ni los servicios de inicio de sesión de Discord y Google, que siguen sus
propias políticas.

## 1. Qué recopilamos

**Datos de la cuenta**

- tu dirección de correo, tu nombre de usuario y tu nombre visible;
- un hash de tu contraseña (nunca la contraseña en sí);
- la cuenta de Discord o Google que hayas vinculado, si la hay;
- las versiones de estos documentos que aceptaste y cuándo.

**Datos del juego**

- tus personajes, tu progreso y tus objetos del juego;
- los reinos que alojas o a los que te unes, y tu situación en ellos.

**Datos técnicos**

- la dirección IP desde la que se conectan tu launcher y el juego;
- la versión del launcher, la versión del juego y datos básicos de tu PC que deciden si puede
  alojar un reino (memoria libre, carga del procesador, velocidad de conexión);
- los registros de sesión que decidas subirnos.

## 2. Para qué los usamos

- para gestionar tu cuenta y permitirte iniciar sesión;
- para hacer funcionar {{GAME_NAME}}, sus servidores y los reinos;
- para mantener el juego justo y seguro, y hacer cumplir los términos de uso;
- para encontrar y corregir fallos, con los registros que subes.

## 3. Quién los ve

- los voluntarios de {{NETWORK_NAME}} que gestionan el servicio, en la medida en que su tarea
  lo requiera;
- los demás jugadores ven tu nombre de usuario, tus personajes y tu actividad en los reinos;
- el anfitrión de un {{REALM_LABEL}} al que te unes ve tu nombre de usuario y que estás
  conectado;
- las autoridades, cuando la ley nos obligue a entregárselos.

No vendemos tus datos ni los usamos para publicidad.

## 4. Dónde se almacenan

Tus datos se almacenan en servidores que alquilamos en la Unión Europea; el tráfico hacia los
reinos puede pasar por esos servidores.

## 5. Cuánto tiempo los conservamos

- datos de la cuenta: mientras exista tu cuenta y hasta 30 días después de eliminarla;
- datos del juego: mientras exista tu cuenta;
- direcciones IP y registros de conexión: 90 días;
- registros de sesión subidos: 30 días.

## 6. Servidores locales

Cuando juegas en un servidor local, tu launcher se comunica con ese servidor y no con nosotros.
Su operador decide qué guarda; pregúntale a él.

## 7. Tus derechos

Puedes pedir acceder a tus datos, corregirlos, exportarlos o eliminarlos, y oponerte a su uso.
Escribe a {{PRIVACY_EMAIL}}. Puedes eliminar tu cuenta tú mismo desde la página de cuenta del
launcher. También puedes presentar una reclamación ante una autoridad de protección de datos.

## 8. Edad

{{GAME_NAME}} no está pensado para menores de {{MINIMUM_AGE}} años. Si sabemos que una cuenta
pertenece a alguien más joven, la eliminamos.

## 9. Seguridad

Las conexiones están cifradas, las contraseñas solo se guardan como hash y tu launcher protege
sus datos de inicio de sesión con el almacenamiento seguro de tu sistema. Ningún sistema es
totalmente seguro: si una brecha te afecta, te lo comunicaremos.

## 10. Datos en tu PC

El launcher guarda su configuración, su lista de servidores y tus registros de sesión en su
carpeta de datos, \`{{DATA_FOLDER}}\`. Al desinstalar {{GAME_NAME}} y
eliminar esa carpeta, se borran. Los registros de sesión solo salen de tu PC cuando los subes.

## 11. Cambios

Cuando esta política cambie, el launcher de {{GAME_NAME}} te mostrará la nueva versión y
tendrás que aceptarla antes de volver a jugar a {{GAME_NAME}}. Las preguntas se envían a
{{SUPPORT_EMAIL}}.
`;
