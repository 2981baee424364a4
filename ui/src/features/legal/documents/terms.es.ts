export const termsEs = `# Términos de uso de {{GAME_NAME}}

Versión {{TERMS_VERSION}}

**Esta es una traducción. Si hay alguna diferencia entre esta traducción y la versión en
inglés, prevalece la versión en inglés.**

Estos términos se aplican al launcher de {{GAME_NAME}}, a los servidores de juego que
{{NETWORK_NAME}} gestiona para {{GAME_NAME}} y a los {{REALM_LABEL}}s que los jugadores alojan
a través del launcher. Al crear una cuenta o al jugar, los aceptas.

## 1. Qué es {{GAME_NAME}}

{{GAME_NAME}} es un proyecto comunitario gratuito y no oficial gestionado por {{NETWORK_NAME}}.
No está afiliado a los propietarios de Quellmark, ni cuenta con su respaldo o su apoyo. Debes
poseer o tener de forma legítima los archivos del juego con los que juegas; el launcher no te
da ningún derecho sobre ellos.

El launcher es software libre bajo la GNU Affero General Public License v3.0, que también
cubre el software del que deriva. {{ATTRIBUTION}} {{MODIFIED_NOTICE}}

## 2. Quién puede usarlo

Debes tener al menos **{{MINIMUM_AGE}} años** para crear una cuenta o jugar en {{GAME_NAME}}.
Si la ley de tu lugar de residencia exige una edad mayor para aceptar estos términos, se aplica
esa edad.

## 3. Tu cuenta

- No compartas tu contraseña ni tus métodos de inicio de sesión; eres responsable de lo que
  ocurra con tu cuenta.
- Indica una dirección de correo real que leas, para que podamos enviarte códigos y avisos.
- Una persona, una cuenta: no compartas, vendas ni cedas una cuenta.
- Elige un nombre de usuario que no insulte, suplante ni engañe a nadie.
- Puedes eliminar tu cuenta en cualquier momento desde la página de cuenta del launcher.

## 4. Servicio gratuito, sin valor en dinero real

Jugar a {{GAME_NAME}} no cuesta nada. Los objetos, las monedas, el progreso y todo lo demás en
{{GAME_NAME}} no tienen valor en dinero real, no se pueden comprar ni vender por dinero y no te
dan ninguna propiedad ni otro derecho.

## 5. Normas de conducta

No debes:

1. hacer trampas, usar bots ni modificar el juego o el launcher para obtener una ventaja
   injusta;
2. atacar, sobrecargar o sondear los servidores, ni el ordenador o la conexión de nadie;
3. acosar, amenazar o insultar a otros jugadores, ni incitar al odio contra nadie;
4. compartir contenido ilegal, contenido sexual con menores o contenido que vulnere los
   derechos de otros;
5. recopilar datos personales de otros jugadores sin su consentimiento;
6. comerciar con cuentas, objetos o servicios a cambio de dinero real;
7. hacerte pasar por personal de {{NETWORK_NAME}} o por cualquier otra persona.

## 6. {{REALM_LABEL}}s

- Un {{REALM_LABEL}} funciona en el PC del jugador que lo aloja; su tráfico puede pasar por
  nuestros servidores para que los demás puedan conectarse.
- El anfitrión decide quién puede unirse y puede expulsar o vetar a jugadores de ese reino.
- Los anfitriones deben cumplir estos términos y no deben usar sus poderes para acosar a nadie.
- Podemos cerrar un reino o impedir que alguien aloje cuando se incumplan estos términos.

## 7. Servidores locales

Los servidores locales los gestionan otras personas, no nosotros. Lo que ocurra en ellos,
incluidos los datos que guarden, es responsabilidad de su operador; ni estos términos ni
nuestra política de privacidad los cubren.

## 8. Aplicación de las normas

Si incumples estos términos, podemos avisarte, silenciarte, suspender tu cuenta durante un
tiempo o cerrarla definitivamente, según la gravedad y la reiteración del incumplimiento.
Siempre que podamos, te explicaremos el motivo. Puedes recurrir una decisión escribiendo a
{{SUPPORT_EMAIL}}.

## 9. El servicio puede cambiar

{{GAME_NAME}} se ofrece «tal cual», gracias a voluntarios. Podemos cambiar, pausar o terminar
cualquier parte en cualquier momento, y no garantizamos que esté siempre disponible ni libre de
errores.

## 10. Responsabilidad

En la medida en que la ley lo permita, no somos responsables de la pérdida de progreso, la
pérdida de datos ni de ningún daño indirecto derivado del uso de {{GAME_NAME}}. Nada en estos
términos limita la responsabilidad que la ley no permite limitar.

## 11. Fin del uso

Puedes dejar de jugar a {{GAME_NAME}} y eliminar tu cuenta en cualquier momento. Podemos cerrar
las cuentas que hayan incumplido estos términos o cerrar el servicio por completo; en ese caso,
siempre que podamos, lo anunciaremos antes en el launcher.

## 12. Cambios en estos términos

Cuando estos términos cambien, el launcher te mostrará la nueva versión y tendrás que aceptarla
antes de volver a jugar a {{GAME_NAME}}.

## 13. Contacto

Las preguntas sobre estos términos y los recursos se envían a {{SUPPORT_EMAIL}}. Las preguntas
sobre tus datos, a {{PRIVACY_EMAIL}}.
`;
